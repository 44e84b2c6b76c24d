/*
 * Turns hosts, ports and IP addresses into the exact text used in authorities and keys, and splits
 * such text again. Brackets are removed before they are added, so a bare and a bracketed IPv6 host
 * give the same authority. Splitting leaves the port as text, which parse_port_text can then check
 * for range.
 */
#include "print_core/uri/authority_text.hpp"

#include <array>
#include <cstdio>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

namespace {

std::string_view strip_brackets(std::string_view text) {
  while (!text.empty() && text.front() == '[') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ']') {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string normalize_host(std::string_view host) {
  return std::string(strip_brackets(trim_white_space(host)));
}

// Only trailing dots, outer white space and ASCII case are evened out: "Printer.Local." becomes
// "printer.local". Brackets stay.
std::string host_key(std::string_view host) {
  std::string_view text = trim_white_space(host);
  while (text.ends_with('.')) {
    text.remove_suffix(1);
  }
  return ascii_lowercase(text);
}

// A colon in the bare host marks an IPv6 address, whose own colons would otherwise run into the
// port separator.
std::string bracket_host(std::string_view host) {
  std::string normalized = normalize_host(host);
  if (normalized.find(':') != std::string::npos) {
    return "[" + normalized + "]";
  }
  return normalized;
}

std::string format_authority(std::string_view host, std::uint16_t port) {
  return bracket_host(host) + ":" + std::to_string(port);
}

// A bracketed authority must have "]:" to split: "[::1]:631" gives "::1" and "631", while "[::1]"
// gives nothing. Other text splits at its last colon, and either part may be empty.
std::optional<HostPortText> split_host_port(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find("]:", 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    return HostPortText{authority.substr(1, close - 1), authority.substr(close + 2), true};
  }
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return HostPortText{authority.substr(0, colon), authority.substr(colon + 1), false};
}

// Builds the text from the address bytes alone, so an IPv6 scope is not written. Groups
// 2001:db8:0:0:1:0:0:1 have two zero runs of length 2; the first wins and the result is
// "2001:db8::1:0:0:1".
std::string canonical_address_text(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_v4().to_string();
  }
  const auto b = address.to_v6().to_bytes();
  std::array<unsigned, 8> s{};
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
  }
  // An IPv4-mapped address keeps its last four bytes in dotted form.
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0xFFFF) {
    char text[32];
    std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return text;
  }
  // The longest run of two or more zero groups becomes "::" (the first on a tie).
  int best_start = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    if (s[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && s[j] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // A lone zero group is written as "0", not shortened.
  if (best_length < 2) {
    best_start = -1;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own increment supplies the last step over the run.
      i += best_length - 1;
      continue;
    }
    // After "::" the separator is already there, so no further colon is added.
    if (!out.empty() && out.back() != ':') {
      out += ':';
    }
    char group[8];
    std::snprintf(group, sizeof group, "%x", s[i]);
    out += group;
  }
  return out;
}

// Accepts one leading "+" and leading zeros, so "+0631" gives 631, and 0 is a valid result.
// Testing the range after each digit keeps the value at or below 65535 before the next
// multiplication, so long input cannot overflow.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace tolv
