/*
 * Fetches the scanner's status with one GET and passes the body to parse_scanner_status. The
 * checks run from the outside in: address, transport, HTTP status, body, and the first that fails
 * ends the read.
 */
#include "escl/status_read.hpp"

#include <chrono>
#include <string>

#include "escl/limits.hpp"
#include "print_core/escl/address.hpp"

namespace tolv::escl_detail {

boost::asio::awaitable<Result<EsclScannerStatus>> read_scanner_status(EsclHttp& http,
                                                                      std::string_view base_address,
                                                                      EsclProfile profile) {
  auto url = escl_endpoint_url(base_address, "ScannerStatus");
  if (!url) co_return fail(std::move(url).error());
  EsclHttpRequest request;
  request.method = "GET";
  request.url = std::move(*url);
  apply_airscan_headers(request, profile);
  request.timeout = kStatusRequestTimeout;
  request.body_limit = kDocumentByteLimit;
  auto reply = co_await http.send(std::move(request));
  if (!reply) {
    // Only this branch gives a stop record; the other failures here are ordinary ones, which is
    // how a caller tells a certificate problem from a scanner that did not answer.
    if (reply.error().trust_failure) {
      co_return fail(error_record_with_detail_stop(
          ErrorKind::ConnectOrTls,
          "TLS certificate mismatch or trust-store error; halted to prevent insecure downgrade.",
          std::move(reply.error().text)));
    }
    co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight, "Status read failed.",
                                            std::move(reply.error().text)));
  }
  if (reply->status < 200 || reply->status > 299) {
    co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight, "Status read failed.",
                                            "HTTP " + std::to_string(reply->status)));
  }
  // The body is a result of its own, so a 2xx status does not prove that it arrived; it must be
  // checked before it is dereferenced below.
  if (!reply->body) {
    co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight, "Status read failed.",
                                            std::move(reply->body).error()));
  }
  co_return parse_scanner_status(*reply->body);
}

}  // namespace tolv::escl_detail
