// Authority texts ("host:port", an IPv6 host in brackets) as every part that addresses a host
// writes and splits them: the host without brackets and in brackets, the port as typed, and the
// canonical text of an address.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

// Trimmed (Unicode white space), every "[" at the start and "]" at the end removed.
std::string normalize_host(std::string_view host);
// The comparison form of a host where hosts are keys (the discovery lists, the downgrade guard,
// the TLS routes' hosts): trimmed, trailing dots removed, ASCII letters lower-cased; brackets
// stay.
std::string host_key(std::string_view host);
// normalize_host, wrapped in brackets when it contains ":".
std::string bracket_host(std::string_view host);
// bracket_host(host) + ":" + port.
std::string format_authority(std::string_view host, std::uint16_t port);

// An authority text split at its port, the parts unchecked: "[host]:port" at the first "]:"
// (the host without its brackets), otherwise "host:port" at the last ":". nullopt when the
// text has no port separator of its form.
struct HostPortText {
  std::string_view host;
  std::string_view port;
  bool bracketed = false;
};
std::optional<HostPortText> split_host_port(std::string_view authority);

// A port as typed: decimal digits after at most one "+", 0 to 65535 by value (leading zeros
// allowed; the value is bounded at every digit, so no length of digits wraps round).
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Dotted IPv4; RFC 5952 IPv6, an IPv4-mapped address as "::ffff:a.b.c.d".
std::string canonical_address_text(const boost::asio::ip::address& address);

}  // namespace tolv
