// The virtual clock of the IPP and eSCL tests: sleeps return at once and move the clock on, so
// retry and poll schedules are checked exactly and without waiting. It is the eSCL clock seam
// itself; for IPP, VirtualTimeIppSession puts it in front of any session (a scripted one, or the
// real HTTP session of a lab test) so that pauses and now() read it while exchanges stay real.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>
#include <vector>

#include "print_core/escl/escl_http.hpp"
#include "print_core/ipp_client/ipp_session.hpp"

namespace tolv_test {

class VirtualClock final : public tolv::EsclClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Records the sleep and moves the clock on by it.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      sleeps.push_back(duration);
    }
    co_return;
  }
  // Time passing outside a sleep (an exchange that takes a while).
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  std::mutex mutex_;
  // Far from the epoch, so that "now minus a limit" never underflows.
  std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
  std::chrono::steady_clock::time_point now_ = start_;
};

// An IPP session whose pauses and clock are virtual and whose exchanges go to `inner`.
// `exchange_cost` is the virtual time each exchange takes.
class VirtualTimeIppSession final : public tolv::IppSession {
 public:
  VirtualTimeIppSession(tolv::IppSession& inner, VirtualClock& clock,
                        std::chrono::milliseconds exchange_cost = std::chrono::milliseconds(0))
      : inner_(inner), clock_(clock), exchange_cost_(exchange_cost) {}
  boost::asio::awaitable<tolv::Result<tolv::IppReply>> send(tolv::IppExchangeRequest request) override {
    auto answer = co_await inner_.send(std::move(request));
    clock_.advance(exchange_cost_);
    co_return answer;
  }
  boost::asio::awaitable<void> pause(std::chrono::milliseconds delay) override {
    co_await clock_.sleep(delay);
  }
  std::chrono::steady_clock::time_point now() override { return clock_.now(); }

 private:
  tolv::IppSession& inner_;
  VirtualClock& clock_;
  std::chrono::milliseconds exchange_cost_;
};

}  // namespace tolv_test
