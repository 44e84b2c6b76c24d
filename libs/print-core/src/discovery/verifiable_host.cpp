// Which host texts the verification ladder will look up and connect to at all.
#include <boost/asio/ip/address.hpp>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {

namespace {

constexpr std::size_t kMaxDnsName = 253;
constexpr std::size_t kMaxDnsLabel = 63;

bool is_ipv6_literal(std::string_view text) {
  if (text.find('%') != std::string_view::npos) {
    return false;  // zones name a link of this machine, never a network host
  }
  boost::system::error_code error;
  (void)boost::asio::ip::make_address_v6(std::string(text), error);
  return !error;
}

bool is_ipv4_literal(std::string_view text) {
  boost::system::error_code error;
  (void)boost::asio::ip::make_address_v4(std::string(text), error);
  return !error;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The resolver reads "10.1", "0x7f.1" or "012.1.1.1" as IPv4 numbers; only dotted decimal
// is taken as an address, so a name must not end in a number.
bool looks_numeric(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (std::size_t i = 2; i < label.size(); ++i) {
      if (!is_hex_digit(label[i])) {
        return false;
      }
    }
    return true;
  }
  for (const char c : label) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool is_dns_name(std::string_view text) {
  if (text.ends_with('.')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > kMaxDnsName) {
    return false;
  }
  std::string_view last_label;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('.', pos), text.size());
    const std::string_view label = text.substr(pos, end - pos);
    if (label.empty() || label.size() > kMaxDnsLabel) {
      return false;
    }
    for (const char c : label) {
      const bool allowed =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) {
        return false;
      }
    }
    last_label = label;
    pos = end + 1;
  }
  return !looks_numeric(last_label);
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A name outside ASCII in the ASCII form URL hosts give it (UTS #46), which must then be a DNS
// name. Its ASCII characters must already be those of a name, so that nothing is percent-decoded
// or split off on the way; a text that maps to an address is no name.
std::optional<std::string> mapped_name(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80 && !is_name_byte(c)) {
      return std::nullopt;
    }
  }
  auto host = parse_url_host(text, false);
  if (!host || host->kind != UrlHostKind::Domain || !is_dns_name(host->text)) {
    return std::nullopt;
  }
  return std::move(host->text);
}

}  // namespace

std::optional<std::string> verifiable_host(std::string_view host) {
  const std::string_view text = trim_white_space(host);
  if (text.empty()) {
    return std::nullopt;
  }
  bool ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      return std::nullopt;  // controls (NUL too) and blanks
    }
    ascii = ascii && byte < 0x80;
  }
  if (!ascii) {
    return mapped_name(text);
  }
  if (text.front() == '[') {
    if (text.size() > 2 && text.back() == ']' && is_ipv6_literal(text.substr(1, text.size() - 2))) {
      return std::string(text);
    }
    return std::nullopt;
  }
  if (text.find(':') != std::string_view::npos) {
    // anything else with a colon carries a port or a scheme
    return is_ipv6_literal(text) ? std::optional<std::string>(text) : std::nullopt;
  }
  if (is_ipv4_literal(text)) {
    return std::string(text);
  }
  // An address written as an absolute name ("10.0.0.5.") is that address.
  if (text.ends_with('.') && is_ipv4_literal(text.substr(0, text.size() - 1))) {
    return std::string(text.substr(0, text.size() - 1));
  }
  return is_dns_name(text) ? std::optional<std::string>(text) : std::nullopt;
}

bool is_verifiable_host(std::string_view host) { return verifiable_host(host).has_value(); }

}  // namespace tolv
