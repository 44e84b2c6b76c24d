/*
 * Brings host, host:port and fingerprint texts to one spelling so that they can be compared, and
 * separately tests whether they are well formed. The normalizers do not call the validity tests
 * and report no failure, so a normalized text is not thereby a valid one. Host texts pass through
 * parse_ip_text, which lets different spellings of one address end in the same canonical text,
 * while other hosts keep their host key.
 */
#include "print_core/tofu/authority.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <optional>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// White space or a control character (C0, DEL, C1) anywhere in the UTF-8 text.
bool has_space_or_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    if (c.code <= 0x20 || (c.code >= 0x7F && c.code <= 0x9F) || is_white_space(c.code)) {
      return true;
    }
    pos += c.length;
  }
  return false;
}

}  // namespace

std::optional<boost::asio::ip::address> parse_ip_text(std::string_view text) {
  // inet_pton reads up to a NUL, which a string_view does not promise, hence the copy.
  const std::string owned(text);
  if (owned.find('%') != std::string::npos) {
    return std::nullopt;  // no zone index
  }
  std::array<unsigned char, 16> bytes{};
  // inet_pton takes IPv4 only as four decimal octets without leading zeros.
  if (::inet_pton(AF_INET, owned.c_str(), bytes.data()) == 1) {
    return boost::asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  }
  if (::inet_pton(AF_INET6, owned.c_str(), bytes.data()) == 1) {
    return boost::asio::ip::address_v6(bytes);
  }
  return std::nullopt;
}

std::string canonical_host_text(std::string_view host) {
  std::string key = host_key(normalize_host(host));
  if (auto ip = parse_ip_text(key)) {
    return canonical_address_text(*ip);
  }
  return key;
}

std::string normalize_authority(std::string_view authority) {
  const std::string_view t = trim_white_space(authority);
  if (!t.empty() && t.front() == '[') {
    if (const auto split = split_host_port(t)) {
      const auto ip = parse_ip_text(split->host);
      const auto port = parse_port_text(split->port);
      if (ip && ip->is_v6() && port) {
        return ascii_lowercase("[" + canonical_address_text(*ip) + "]:" + std::to_string(*port));
      }
    }
    return std::string(t);
  }
  // This must come before the split at the port, since the colons of a bare IPv6 address are no
  // port separator.
  if (auto ip = parse_ip_text(t)) {
    return canonical_address_text(*ip);
  }
  if (const auto split = split_host_port(t)) {
    const auto port = parse_port_text(split->port);
    if (split->host.find(':') == std::string_view::npos && port) {
      return ascii_lowercase(bracket_host(canonical_host_text(split->host)) + ":" + std::to_string(*port));
    }
  }
  return canonical_host_text(t);
}

// Nothing is trimmed here, so a leading space already makes the text invalid. A port is required
// and must not be 0, and an IPv6 host must stand in brackets, as a colon in an unbracketed host is
// refused.
bool authority_is_valid(std::string_view authority) {
  if (authority.empty() || authority.size() > 260 || has_space_or_control(authority)) {
    return false;
  }
  const auto split = split_host_port(authority);
  if (!split) {
    return false;
  }
  if (split->bracketed) {
    const auto ip = parse_ip_text(split->host);
    if (!ip || !ip->is_v6() || split->port.empty()) {
      return false;
    }
  } else if (split->host.empty() || split->host.find_first_of("#%/:?@[]") != std::string_view::npos) {
    return false;
  }
  const auto port = parse_port_text(split->port);
  return port && *port != 0;
}

std::string normalize_fingerprint(std::string_view fingerprint) {
  return ascii_upper(trim_white_space(fingerprint));
}

// Accepts 32 pairs of hex digits in either case with single colons between them, 95 characters
// after trimming.
bool is_valid_fingerprint(std::string_view fingerprint) {
  std::string_view rest = trim_white_space(fingerprint);
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::size_t parts = 0;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    // An empty text, a doubled colon or a colon at the end yields an empty part, which fails the
    // size test.
    if (part.size() != 2 || !is_hex(part[0]) || !is_hex(part[1])) {
      return false;
    }
    ++parts;
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return parts == 32;
}

// Only ASCII case is ignored. White space around one of the texts makes them unequal, so texts
// from outside go through normalize_fingerprint first.
bool fingerprints_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

}  // namespace tolv
