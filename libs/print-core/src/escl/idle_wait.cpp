/*
 * Polls the scanner's status until it is no longer busy, the time limit passes, a connection or
 * TLS error occurs, or three other failures come in a row. The caller gets the last status read
 * and whether it was idle.
 */
#include "print_core/escl/idle_wait.hpp"

#include <chrono>

#include "escl/status_read.hpp"

namespace tolv {

namespace {
constexpr int kMaxFailuresInARow = 3;
}  // namespace

boost::asio::awaitable<EsclIdleWait> wait_for_scanner_idle(EsclHttp& http, EsclClock& clock,
                                                           std::string base_address, EsclProfile profile,
                                                           EsclTimings timings) {
  const auto deadline = clock.now() + timings.status_wait_limit;
  EsclIdleWait wait;
  int failures = 0;
  for (;;) {
    // Checked only between polls, so a request or sleep under way can run past the limit.
    if (clock.now() >= deadline) co_return wait;
    auto read = co_await escl_detail::read_scanner_status(http, base_address, profile);
    if (read) {
      failures = 0;
      wait.last = std::move(*read);
      if (!scanner_status_is_busy(wait.last)) {
        wait.idle = true;
        co_return wait;
      }
    } else if (read.error().kind == ErrorKind::ConnectOrTls || ++failures >= kMaxFailuresInARow) {
      co_return wait;
    }
    co_await clock.sleep(timings.status_poll_interval);
  }
}

}  // namespace tolv
