// A deadline for socket work that must not outlive it: at the deadline it cancels the socket's
// pending operations (which then complete with operation_aborted) and remembers that it fired.
// It must run on the strand of the task that owns the socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "print_core/net/runtime.hpp"

namespace tolv::detail {

class IoWatchdog {
  struct State {
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool fired = false;
  };

 public:
  IoWatchdog(const Executor& strand, boost::asio::ip::tcp::socket& socket)
      : timer_(strand), state_(std::make_shared<State>()) {
    state_->socket = &socket;
  }
  IoWatchdog(const IoWatchdog&) = delete;
  IoWatchdog& operator=(const IoWatchdog&) = delete;
  ~IoWatchdog() {
    state_->socket = nullptr;
    timer_.cancel();
  }

  // Arms (or re-arms) the watchdog for `deadline`.
  void arm(SteadyTime deadline) {
    timer_.expires_at(deadline);
    timer_.async_wait([state = state_](const boost::system::error_code& error) {
      if (!error && state->socket != nullptr) {
        state->fired = true;
        boost::system::error_code ignored;
        state->socket->cancel(ignored);
      }
    });
  }
  void disarm() { timer_.cancel(); }
  bool fired() const { return state_->fired; }

 private:
  boost::asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

}  // namespace tolv::detail
