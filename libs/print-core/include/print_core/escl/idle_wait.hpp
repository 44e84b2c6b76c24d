// The bounded wait for an eSCL scanner to become idle, polling its ScannerStatus.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "print_core/escl/escl_http.hpp"
#include "print_core/escl/profile.hpp"
#include "print_core/escl/scanner_status.hpp"

namespace tolv {

struct EsclIdleWait {
  bool idle = false;
  EsclScannerStatus last;  // the last status read; all empty when none could be read
};

// Polls until the scanner is idle, `status_wait_limit` has passed, three reads in a row have
// failed, or a TLS trust failure occurs. Never fails.
boost::asio::awaitable<EsclIdleWait> wait_for_scanner_idle(EsclHttp& http, EsclClock& clock,
                                                           std::string base_address, EsclProfile profile,
                                                           EsclTimings timings);

}  // namespace tolv
