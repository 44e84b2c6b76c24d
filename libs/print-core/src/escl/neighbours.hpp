// TEMPORARY: stand-in for the address guard of the tofu module until it lands.
#pragma once

#include <string>
#include <string_view>

#include "print_core/uri/url.hpp"

namespace tolv::escl_detail {

inline bool is_forbidden_host(const UrlHost& host) {
  if (host.kind == UrlHostKind::Ipv4) {
    const std::uint32_t a = host.ipv4;
    const std::uint32_t first = a >> 24;
    return first == 0 || (a >> 16) == 0xA9FE || first >= 224;
  }
  if (host.kind == UrlHostKind::Ipv6) {
    const auto& p = host.ipv6;
    bool zero = true;
    for (auto v : p) zero = zero && v == 0;
    return zero || (p[0] & 0xFF00) == 0xFF00 || (p[0] & 0xFFC0) == 0xFE80;
  }
  return false;
}

}  // namespace tolv::escl_detail
