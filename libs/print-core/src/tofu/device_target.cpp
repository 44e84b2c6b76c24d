/*
 * Turns the text of a printer or scanner address into a checked host and port. parse_device_target
 * finds out which form the text has, and host_check passes the host on to parse_tls_host_port,
 * where parse_tls_authority arrives too, so both entries obey the same host rules. There an
 * address must pass is_forbidden_ip, while a name is only checked for form: nothing is resolved
 * here. Failures come back as message texts. The functions at the end work on issue summaries and
 * host texts independently of that path.
 */
#include "print_core/tofu/device_target.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <vector>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

constexpr std::string_view kInvalidAddress = "Invalid printer or scanner address.";
constexpr std::string_view kInvalidPort = "Invalid port number in address.";
constexpr std::string_view kInvalidHost = "Invalid TLS host name or IP address.";
constexpr std::size_t kMaxHostBytes = 253;

// The code points of `text`, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = decode_utf8_at(text, pos);
    out.push_back(ch.code);
    pos += ch.length;
  }
  return out;
}

// C0, DEL and C1. The plain space is not among them, so parse_device_target lets it through and
// leaves it to the host check.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// An IP address host: refused when the guard refuses it, else its canonical text.
Result<std::string, std::string> checked_address(const UrlHost& found) {
  std::string text = found.text;
  // An IPv6 host may come with its brackets, which make_address does not take: "[::1]" becomes
  // "::1".
  if (found.kind == UrlHostKind::Ipv6 && text.size() >= 2 && text.front() == '[')
    text = text.substr(1, text.size() - 2);
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(text, error);
  if (error) return fail(std::string(kInvalidHost));
  if (is_forbidden_ip(address))
    return fail(std::string("Refused to probe reserved or link-local metadata address."));
  return canonical_address_text(address);
}

// The port must fit in 16 bits, as the cast keeps only the low ones. Port 0 is refused by
// parse_tls_host_port.
Result<DeviceTarget, std::string> host_check(std::string_view host, std::uint32_t port) {
  auto checked = parse_tls_host_port(host, static_cast<std::uint16_t>(port));
  if (!checked) return fail(std::move(checked).error());
  return DeviceTarget{std::move(*checked), static_cast<std::uint16_t>(port)};
}

}  // namespace

// Returns the canonical host without the port, which is only checked for 0. The host is trimmed
// and measured first, then searched for forbidden characters, and only then given to the URL host
// parser, whose verdict on its kind decides between the address guard and the treatment of names.
Result<std::string, std::string> parse_tls_host_port(std::string_view host_in, std::uint16_t port) {
  if (port == 0) return fail(std::string("TLS port must be between 1 and 65535."));
  const std::string normalized = normalize_host(host_in);
  const std::string host(trim_white_space(normalized));
  if (host.empty() || host.size() > kMaxHostBytes) return fail(std::string(kInvalidHost));
  const auto chars = code_points(host);
  if (!chars) return fail(std::string(kInvalidHost));
  std::size_t colons = 0;
  for (char32_t c : *chars) {
    if (is_white_space(c) || is_control(c) || c == '#' || c == '%' || c == '/' || c == '?' || c == '@') {
      return fail(std::string(kInvalidHost));
    }
    if (c == ':') ++colons;
  }
  // The number of colons tells the forms apart: none is a name or an IPv4 address, one is a host
  // with a port left on it, two or more can only be IPv6.
  if (colons == 1) return fail(std::string("Invalid TLS host name (do not include port in host)."));
  // The URL host parser takes IPv6 in brackets, so "fd12::5" is passed as "[fd12::5]".
  const std::string input = colons >= 2 ? "[" + host + "]" : host;
  auto parsed = parse_url_host(input, false);
  if (!parsed) return fail(std::string(kInvalidHost));
  const UrlHost& found = *parsed;
  if (found.kind == UrlHostKind::Ipv4 || found.kind == UrlHostKind::Ipv6) return checked_address(found);
  if (found.kind != UrlHostKind::Domain) return fail(std::string(kInvalidHost));
  // Names compare without case or closing dots, so "Printer.local." ends as "printer.local".
  std::string name = ascii_lowercase(found.text);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // The ASCII form of a name outside ASCII is longer than the text it came from.
  if (name.empty() || name.size() > kMaxHostBytes) return fail(std::string(kInvalidHost));
  // "169.254.169.254.." is a name only for its dots; what comes out without them is judged
  // again, so that an address it names meets the guard and a text that is no host is refused.
  if (name.size() != found.text.size()) {
    auto again = parse_url_host(name, false);
    if (!again) return fail(std::string(kInvalidHost));
    if (again->kind == UrlHostKind::Ipv4) return checked_address(*again);
  }
  return name;
}

// The order of the tests matters. A URI and a bracketed address contain colons too, so both must
// be dealt with before colons are counted. Forms without a port get 631, or the scheme's default
// in a URI.
Result<DeviceTarget, std::string> parse_device_target(std::string_view text) {
  if (text.empty() || text.size() > kMaxTargetBytes) return fail(std::string(kInvalidAddress));
  const auto chars = code_points(text);
  if (!chars) return fail(std::string(kInvalidAddress));
  for (char32_t c : *chars) {
    if (is_control(c)) return fail(std::string(kInvalidAddress));
  }
  if (text.size() >= 7 && starts_with_ascii_ci(text, "escl://")) {
    text.remove_prefix(7);
    if (!starts_with_ascii_ci(text, "http://") && !starts_with_ascii_ci(text, "https://")) {
      return fail(std::string("escl:// URI must wrap an http:// or https:// address."));
    }
  }
  if (text.find("://") != std::string_view::npos) {
    auto url = Url::parse(text);
    if (!url) return fail(std::string("Invalid printer or scanner URI."));
    const auto default_port = default_port_for_scheme(url->scheme());
    if (!default_port) return fail(std::string("Unsupported printer/scanner URI scheme."));
    const auto host = url->host_text();
    if (!host || host->empty() || url->host()->kind == UrlHostKind::Empty) {
      return fail(std::string("Printer or scanner URI is missing a host."));
    }
    // A port written in the URI wins over the scheme's default.
    return host_check(*host, url->port().value_or(*default_port));
  }
  if (text.front() == '[') {
    const std::size_t close = text.find("]:", 1);
    // In "[fd12::5]:9100" the pair is found at index 8, so the host is the 7 characters from index
    // 1 and the port text starts at index 10.
    if (close != std::string_view::npos) {
      const auto port = parse_port_text(text.substr(close + 2));
      if (!port) return fail(std::string(kInvalidPort));
      return host_check(text.substr(1, close - 1), *port);
    }
    if (text.size() > 1 && text.back() == ']') return host_check(text.substr(1, text.size() - 2), 631);
    return fail(std::string("Invalid bracketed IPv6 address (missing closing ']')."));
  }
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons == 1) {
    const std::size_t colon = text.find(':');
    const auto port = parse_port_text(text.substr(colon + 1));
    if (!port) return fail(std::string(kInvalidPort));
    return host_check(text.substr(0, colon), *port);
  }
  return host_check(text, 631);
}

// The parse serves only as a test. The caller gets the trimmed text as written, not the canonical
// host: " Printer.local:631 " gives "Printer.local:631".
Result<std::string, std::string> parse_device_target_owned(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  auto parsed = parse_device_target(trimmed);
  if (!parsed) return fail(std::move(parsed).error());
  return std::string(trimmed);
}

// The port is mandatory here, with no default to fall back on. The result is rebuilt from the
// canonical host and the parsed number, so differently written authorities of one host can come
// out alike.
Result<std::string, std::string> parse_tls_authority(std::string_view authority_in) {
  const std::string_view authority = trim_white_space(authority_in);
  const auto split = split_host_port(authority);
  if (!split) {
    return fail(std::string(!authority.empty() && authority.front() == '['
                                ? "Invalid TLS authority format (expected [host]:port)."
                                : "Invalid TLS authority format (expected host:port)."));
  }
  const auto port = parse_port_text(split->port);
  if (!port) return fail(std::string("Invalid TLS port in authority."));
  auto normalized = parse_tls_host_port(split->host, *port);
  if (!normalized) return fail(std::move(normalized).error());
  return format_authority(*normalized, *port);
}

bool mentions_on_target(std::string_view summary, std::string_view target) {
  const std::string needle = " on " + std::string(target);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = summary.find(needle, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + needle.size();
    if (end == summary.size()) return true;
    const char next = summary[end];
    if (next == ' ' || next == ')' || next == ',' || next == '.' || next == ';') return true;
    // A longer target at this place does not end the search, as the wanted one may still follow.
    from = end;
  }
}

// Removes in place the issues of this one kind that name either target. Issues of other kinds stay
// even when they name one, and the order of the rest is kept.
void drop_tofu_mismatch_issues(std::vector<DiscoveryIssue>& issues, std::string_view first,
                               std::string_view second) {
  std::erase_if(issues, [&](const DiscoveryIssue& issue) {
    return issue.kind == "tofu_mismatch" &&
           (mentions_on_target(issue.summary, first) || mentions_on_target(issue.summary, second));
  });
}

// Tests the spelling only, with or without brackets. A forbidden address still counts as a
// literal, and a name is not looked up.
bool is_ip_literal(std::string_view host) {
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(text, error);
  return !error;
}

}  // namespace tolv
