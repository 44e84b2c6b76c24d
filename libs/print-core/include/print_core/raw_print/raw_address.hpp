// Addresses of the raw-port routes: AppSocket route URIs (socket:// or bare host[:port]),
// LPD route URIs (lpd:// or lpr:// with a queue path), and the split of an authority text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "print_core/model/error_record.hpp"

namespace tolv {

inline constexpr std::uint16_t kAppSocketDefaultPort = 9100;
inline constexpr std::uint16_t kLpdDefaultPort = 515;

// The authority "host:port" of an AppSocket route (an IPv6 host in brackets).
Result<std::string> parse_appsocket_uri(std::string_view uri);

struct RawHostPort {
  std::string host;  // without brackets
  std::uint16_t port = 0;

  friend bool operator==(const RawHostPort&, const RawHostPort&) = default;
};

// Splits an authority text "host:port" or "[v6]:port".
Result<RawHostPort> parse_raw_host_port(std::string_view authority);

struct LpdTarget {
  std::string authority;  // "host:port"
  std::string queue;      // never empty; "print" when the URI names none

  friend bool operator==(const LpdTarget&, const LpdTarget&) = default;
};

Result<LpdTarget> parse_lpd_uri(std::string_view uri);

}  // namespace tolv
