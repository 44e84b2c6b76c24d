// GCC 12 misreads the frame allocation of Asio coroutines once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "print_core/escl/escl_http.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolv {
namespace {

class SystemClock final : public EsclClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

EsclClock& system_escl_clock() {
  static SystemClock clock;
  return clock;
}

void apply_airscan_headers(EsclHttpRequest& request, EsclProfile profile) {
  if (profile != EsclProfile::AirScan) return;
  for (const auto& [name, value] : kAirScanHeaders) request.headers.emplace_back(name, value);
}

}  // namespace tolv
