// The HTTP client of one eSCL scanner (pinned TLS, guarded resolution, no proxy, no redirects)
// and the pieces of an exchange that discovery uses directly: the AirScan headers on a request
// and the capped body read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/escl/escl_http.hpp"
#include "print_core/escl/profile.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/net/http_client.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Whole-request time-out `timeout`, connect time-out the smaller of it and 5 s, TLS pinned for
// the address's port with the registered trust store. Does not validate the address beyond
// deriving that port (443 when it does not parse).
Result<HttpClient> build_escl_client(std::string_view address, std::chrono::milliseconds timeout,
                                     bool verify_only);
// Pins a certificate seen for the first time: the scan job's client.
Result<HttpClient> build_escl_scan_client(std::string_view address, std::chrono::milliseconds timeout);
// Pins nothing: capability probes and the mDNS service check.
Result<HttpClient> build_escl_probe_client(std::string_view address, std::chrono::milliseconds timeout);

void apply_airscan_headers(HttpRequest& request, EsclProfile profile);

// The whole body, or "response exceeded {limit} byte limit" / the transport's error text.
Awaitable<Result<std::vector<std::uint8_t>, std::string>> read_body_to_vec(HttpReply& reply,
                                                                           std::size_t limit);

// The exchanges' seam over a real client; a request's own time-out replaces the client's.
std::unique_ptr<EsclHttp> make_escl_http(HttpClient client);

}  // namespace tolv
