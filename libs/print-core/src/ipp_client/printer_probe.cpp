/*
 * Asks a printer for its capabilities over IPP and turns the reply into a probe result or an
 * error. The request is built and encoded first, then exchanged through a session, and the reduced
 * status decides between parsing the attributes and reporting that the printer declined. The
 * session is passed in by reference, so the same exchange runs over whichever IppSession the
 * caller supplies.
 */
#include <fmt/format.h>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/ipp_status.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {

namespace asio = boost::asio;

Result<std::string> encode_printer_attributes_request(std::string_view printer_uri) {
  auto request = build_ipp_request(kIppGetPrinterAttributes, printer_uri, std::nullopt);
  if (!request) return fail(std::move(request.error()));
  std::vector<const char*> keywords;
  keywords.reserve(requested_printer_attributes.size());
  // ippAddStrings takes C strings, so each keyword view has to end at a terminating NUL; data()
  // carries no length.
  for (std::string_view keyword : requested_printer_attributes) keywords.push_back(keyword.data());
  ippAddStrings(request->get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(keywords.size()), nullptr, keywords.data());
  auto bytes = encode_ipp_message(request->get());
  if (!bytes) {
    return fail(error_record_with_detail(ErrorKind::BadAddressOrClient, "Could not build IPP request.",
                                         fmt::format("encode IPP request: {}", bytes.error())));
  }
  return std::move(*bytes);
}

asio::awaitable<Result<IppPrinterProbe>> probe_ipp_capabilities_in(IppSession& session, std::string uri) {
  // The stripped URI goes into the request, the exchange and the parsed result, so userinfo from
  // the address does not travel on through them.
  const std::string stripped = redact_uri_userinfo(uri);
  auto request = encode_printer_attributes_request(stripped);
  if (!request) co_return fail(std::move(request.error()));
  IppExchangeRequest exchange;
  exchange.printer_uri = stripped;
  exchange.request = std::move(*request);
  auto reply = co_await session.send(std::move(exchange));
  if (!reply) co_return fail(std::move(reply.error()));
  const std::uint16_t status = reduce_ipp_status(reply->status);
  if (ipp_status_is_success(status)) co_return parse_printer_attributes(stripped, *reply);
  const std::string_view name = ipp_status_name(status);
  co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                          fmt::format("Printer declined capability check ({}).", name),
                                          fmt::format("Get-Printer-Attributes status={}", name)));
}

asio::awaitable<Result<IppPrinterProbe>> probe_ipp_capabilities(std::string uri,
                                                                std::chrono::nanoseconds timeout) {
  auto client = new_ipp_probe_client(uri, timeout);
  if (!client) co_return fail(std::move(client.error()));
  HttpIppSession session(*client);
  // Awaiting here keeps the local client and session alive until the exchange ends.
  co_return co_await probe_ipp_capabilities_in(session, std::move(uri));
}

}  // namespace tolv
