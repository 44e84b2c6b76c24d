// eSCL pauses short enough for tests: the scanner lab peers answer at once, so the client's
// real waits (seconds) would only slow the tests down.
#pragma once

#include <chrono>

#include "print_core/escl/profile.hpp"

namespace tolv_test {

inline tolv::EsclTimings quick_escl_timings() {
  using namespace std::chrono_literals;
  tolv::EsclTimings t;
  t.first_page_delay = 50ms;
  t.missing_page_delay = 20ms;
  t.busy_delay = 20ms;
  t.empty_page_delay = 20ms;
  t.status_poll_interval = 50ms;
  t.status_wait_limit = 1s;
  return t;
}

}  // namespace tolv_test
