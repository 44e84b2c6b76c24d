#include <string>

#include "escl/limits.hpp"
#include "print_core/escl/address.hpp"
#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/tofu/tls_errors.hpp"

namespace tolv {

boost::asio::awaitable<Result<ScanCaps>> fetch_scanner_capabilities_with(EsclHttp& http,
                                                                         std::string base_address) {
  auto url = escl_endpoint_url(base_address, "ScannerCapabilities");
  if (!url) co_return fail(std::move(url).error());
  EsclHttpRequest request;
  request.method = "GET";
  request.url = std::move(*url);
  // Probes always speak as AirScan, whatever profile a later scan uses.
  apply_airscan_headers(request, EsclProfile::AirScan);
  request.body_limit = escl_detail::kDocumentByteLimit;
  auto reply = co_await http.send(std::move(request));
  if (!reply) {
    EsclTransportError& error = reply.error();
    if (error.trust_failure) {
      co_return fail(
          error_record_with_detail_stop(ErrorKind::ConnectOrTls, kTrustStopMessage, std::move(error.text)));
    }
    co_return fail(error_record_with_detail(
        error.plain_connect_failure ? ErrorKind::ConnectOrTls : ErrorKind::CapabilityOrPreflight,
        "Could not reach scanner over eSCL.", std::move(error.text)));
  }
  if (reply->status < 200 || reply->status > 299) {
    const std::string code = std::to_string(reply->status);
    co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                            "Scanner returned HTTP " + code + ".",
                                            "GET ScannerCapabilities HTTP " + code));
  }
  if (!reply->body) {
    co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                            "Could not read scanner capabilities.",
                                            std::move(reply->body).error()));
  }
  co_return parse_scanner_capabilities(*reply->body);
}

}  // namespace tolv
