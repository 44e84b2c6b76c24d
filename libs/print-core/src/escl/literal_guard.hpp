// The address guard applied to a parsed URL's literal host.
#pragma once

#include <boost/asio/ip/address.hpp>

#include "print_core/tofu/address_guard.hpp"
#include "print_core/uri/url.hpp"

namespace tolv::escl_detail {

// True for an IPv4 or IPv6 literal host that the guard refuses; names are judged at connect time.
inline bool is_forbidden_host(const UrlHost& host) {
  if (host.kind == UrlHostKind::Ipv4) return is_forbidden_ip(boost::asio::ip::address_v4(host.ipv4));
  if (host.kind == UrlHostKind::Ipv6) {
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
      bytes[2 * i] = static_cast<unsigned char>(host.ipv6[i] >> 8);
      bytes[2 * i + 1] = static_cast<unsigned char>(host.ipv6[i] & 0xFF);
    }
    return is_forbidden_ip(boost::asio::ip::address_v6(bytes));
  }
  return false;
}

}  // namespace tolv::escl_detail
