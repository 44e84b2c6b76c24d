/*
 * Checks which IP addresses are forbidden, and that filtering a list of endpoints drops exactly
 * those.
 */
#include "print_core/tofu/address_guard.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

using boost::asio::ip::make_address;

TEST(AddressGuard, RefusesReservedMulticastLinkLocalAndMetadataAddresses) {
  const char* forbidden[] = {
      "0.1.2.3",
      "224.0.0.251",
      "239.255.255.250",
      "255.255.255.255",
      "169.254.169.254",
      "::",
      "::2",
      "::192.168.1.10",
      "::ffff:169.254.169.254",
      "::ffff:0.0.0.0",
      "64:ff9b::a9fe:a9fe",
      "64:ff9b:1::1",
      "::ffff:0:a9fe:a9fe",
      "ff02::fb",
      "fe80::1",
      "fec0::1",
      "feff::1",
      "fd00:ec2::254",
  };
  for (const char* text : forbidden) {
    EXPECT_TRUE(is_forbidden_ip(make_address(text))) << text;
  }
}

TEST(AddressGuard, LetsLoopbackPrivateAndPublicAddressesPass) {
  const char* allowed[] = {
      "127.0.0.1",         "10.0.0.5",      "192.168.1.20",     "169.253.255.255",   "240.0.0.1",
      "255.255.255.254",   "::1",           "::ffff:127.0.0.1", "::ffff:10.1.2.3",   "64:ff9b::c0a8:101",
      "::ffff:0:c0a8:101", "fd00:ec2::253", "fd12:3456::1",     "2002:a9fe:a9fe::1", "2001:db8::1",
  };
  for (const char* text : allowed) {
    EXPECT_FALSE(is_forbidden_ip(make_address(text))) << text;
  }
}

TEST(AddressGuard, RetainKeepsAllowedEntriesInOrderWithDuplicates) {
  using boost::asio::ip::tcp;
  const std::vector<tcp::endpoint> found = {
      {make_address("169.254.169.254"), 0}, {make_address("192.168.1.20"), 0}, {make_address("fe80::1"), 0},
      {make_address("10.0.0.9"), 0},        {make_address("192.168.1.20"), 0},
  };
  const std::vector<tcp::endpoint> expected = {
      {make_address("192.168.1.20"), 0}, {make_address("10.0.0.9"), 0}, {make_address("192.168.1.20"), 0}};
  EXPECT_EQ(retain_allowed_addrs(found), expected);
}

}  // namespace
}  // namespace tolv
