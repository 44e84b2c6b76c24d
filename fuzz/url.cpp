// The URL parser, relative references against a base, and the device URI keys.
#include "print_core/uri/url.hpp"
#include <cstdlib>

#include "fuzz_input.hpp"
#include "print_core/ipp_client/http_exchange.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/uri_userinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  if (auto url = tolv::Url::parse(input)) {
    (void)tolv::Url::parse(url->href());
    (void)url->host_text();
    url->clear_username();
    url->remove_password();
  }
  // A line break splits the input into a reference and its base.
  if (const auto cut = input.find('\n'); cut != std::string_view::npos) {
    (void)tolv::Url::parse(input.substr(0, cut), input.substr(cut + 1));
  }
  (void)tolv::normalize_device_uri(input);
  (void)tolv::normalize_dnssd_uri(input);
  (void)tolv::normalize_uuid_urn(input);
  const std::string shown = tolv::redact_uri_userinfo(input);
  // A printer URI has one reading: its transport is in normal form, and the URI as shown
  // without credentials leads to the same transport.
  if (auto transport = tolv::read_ipp_printer_uri(input)) {
    const std::string text = transport->href();
    auto again = tolv::Url::parse(text);
    if (!again || again->href() != text) std::abort();
    auto from_shown = tolv::read_ipp_printer_uri(shown);
    if (!from_shown || from_shown->href() != text) std::abort();
  }
  return 0;
}
