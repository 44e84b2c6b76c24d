#include "print_core/tofu/address_guard.hpp"

#include <array>
#include <cstdint>

namespace tolv {

namespace {

// The bytes are in network order, so 0xFE, 0x80 at index 0 give 0xFE80.
std::uint16_t segment(const boost::asio::ip::address_v6::bytes_type& b, std::size_t index) {
  return static_cast<std::uint16_t>((b[2 * index] << 8) | b[2 * index + 1]);
}

boost::asio::ip::address_v4 embedded_v4(const boost::asio::ip::address_v6::bytes_type& b) {
  return boost::asio::ip::address_v4({b[12], b[13], b[14], b[15]});
}

}  // namespace

bool is_forbidden_ip(const boost::asio::ip::address_v4& address) {
  const auto b = address.to_bytes();
  if (b[0] == 0) {
    return true;  // 0.0.0.0/8
  }
  if ((b[0] & 0xF0) == 0xE0) {
    return true;  // 224.0.0.0/4 multicast
  }
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) {
    return true;  // limited broadcast only; the rest of 240.0.0.0/4 passes
  }
  return b[0] == 169 && b[1] == 254;  // link-local, the metadata service among it
}

bool is_forbidden_ip(const boost::asio::ip::address_v6& address) {
  const auto b = address.to_bytes();
  std::array<std::uint16_t, 8> s{};
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] = segment(b, i);
  }
  const bool first_80_zero = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0;
  if (first_80_zero && s[5] == 0xFFFF) {
    return is_forbidden_ip(embedded_v4(b));  // ::ffff:a.b.c.d decides by its IPv4 address alone
  }
  if (s[0] == 0x0064 && s[1] == 0xFF9B && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0 &&
      is_forbidden_ip(embedded_v4(b))) {
    return true;  // NAT64 well-known prefix
  }
  if (s[0] == 0x0064 && s[1] == 0xFF9B && s[2] == 0x0001) {
    return true;  // local-use NAT64 prefix
  }
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0xFFFF && s[5] == 0 &&
      is_forbidden_ip(embedded_v4(b))) {
    return true;  // ::ffff:0:a.b.c.d
  }
  if (first_80_zero && s[5] == 0) {
    // ::, the IPv4-compatible form and the like; only the loopback passes.
    return !(s[6] == 0 && s[7] == 1);
  }
  if (s[0] >= 0xFF00) {
    return true;  // multicast
  }
  // The mask keeps the top ten bits, so the first test covers fe80 to febf and the second fec0 to
  // feff.
  if ((s[0] & 0xFFC0) == 0xFE80 || (s[0] & 0xFFC0) == 0xFEC0) {
    return true;  // link-local, site-local
  }
  return s[0] == 0xFD00 && s[1] == 0x0EC2 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0 && s[6] == 0 &&
         s[7] == 0x0254;  // the metadata service's IPv6 address
}

bool is_forbidden_ip(const boost::asio::ip::address& address) {
  return address.is_v4() ? is_forbidden_ip(address.to_v4()) : is_forbidden_ip(address.to_v6());
}

std::vector<boost::asio::ip::tcp::endpoint> retain_allowed_addrs(
    std::vector<boost::asio::ip::tcp::endpoint> found) {
  // The order of the endpoints is kept, and the result is empty when all are refused.
  std::vector<boost::asio::ip::tcp::endpoint> allowed;
  allowed.reserve(found.size());
  for (auto& endpoint : found) {
    if (!is_forbidden_ip(endpoint.address())) {
      allowed.push_back(endpoint);
    }
  }
  return allowed;
}

}  // namespace tolv
