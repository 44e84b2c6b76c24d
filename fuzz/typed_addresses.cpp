// Addresses and paths the user types: the device target parser, the TLS host and authority
// checks, the ladder's host texts, the issue matching of an authority, and the path-text rules
// of the file checks.
#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/device_target.hpp"
#include "print_desktop/files/path_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  if (auto target = tolv::parse_device_target(input)) {
    // The host comes out in its final form: checked again it stays itself, and an address it
    // names has passed the guard.
    auto again = tolv::parse_tls_host_port(target->host, target->port);
    if (!again || *again != target->host) std::abort();
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(target->host, error);
    if (!error && tolv::is_forbidden_ip(address)) std::abort();
  }
  // The ladder's host text: its normal form is a normal form.
  if (auto host = tolv::verifiable_host(input)) {
    if (tolv::verifiable_host(*host) != host) std::abort();
  }
  (void)tolv::parse_device_target_owned(input);
  (void)tolv::parse_tls_host_port(input, 443);
  (void)tolv::parse_tls_authority(input);
  (void)tolv::is_ip_literal(input);
  if (const auto cut = input.find('\n'); cut != std::string_view::npos) {
    (void)tolv::mentions_on_target(input.substr(0, cut), input.substr(cut + 1));
  }
  (void)tolv::file_url_to_path_text(input);
  (void)tolv::strip_verbatim_prefix(input);
  (void)tolv::has_dot_segment(input);
  if (auto path = tolv::clean_absolute_path(input)) {
    // The normalised form is itself a clean absolute path.
    if (!tolv::clean_absolute_path(path->native())) std::abort();
  }
  return 0;
}
