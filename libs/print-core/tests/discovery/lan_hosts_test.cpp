// The private-address test and the host list of the subnet sweep.
#include <gtest/gtest.h>

#include "print_core/discovery/lan_hosts.hpp"

namespace tolv {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;

InterfaceAddress v4(std::string name, const char* address, const char* mask) {
  return {std::move(name), make_address(address), make_address_v4(mask)};
}

std::vector<std::string> range(const std::string& prefix, int first, int last, int skip = -1) {
  std::vector<std::string> hosts;
  for (int i = first; i <= last; ++i) {
    if (i != skip) {
      hosts.push_back(prefix + std::to_string(i));
    }
  }
  return hosts;
}

TEST(LanHosts, PrivateAddresses) {
  for (const char* address : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "::ffff:192.168.1.2",
                              "fd12::1", "fc00::1"}) {
    EXPECT_TRUE(is_private_lan_address(make_address(address))) << address;
  }
  for (const char* address :
       {"172.32.0.1", "172.15.0.1", "8.8.8.8", "127.0.0.1", "169.254.169.254", "100.64.0.1", "fe80::1", "::1",
        "fd00:ec2::254", "::ffff:8.8.8.8", "2001:db8::1", "fe00::1"}) {
    EXPECT_FALSE(is_private_lan_address(make_address(address))) << address;
  }
}

TEST(LanHosts, SubnetAddressesOfEachPrivateInterface) {
  const auto hosts = [](std::vector<InterfaceAddress> interfaces, std::vector<std::string> plan = {},
                        std::size_t max = 256) { return subnet_sweep_hosts_from(plan, max, interfaces); };
  EXPECT_EQ(hosts({v4("eth0", "192.168.1.37", "255.255.255.0")}), range("192.168.1.", 1, 254, 37));
  EXPECT_EQ(hosts({v4("eth0", "10.1.2.3", "255.255.255.248")}),
            (std::vector<std::string>{"10.1.2.1", "10.1.2.2", "10.1.2.4", "10.1.2.5", "10.1.2.6"}));
  // A wide subnet is walked only in the /24 around the machine's address.
  EXPECT_EQ(hosts({v4("Ethernet", "10.20.30.40", "255.255.0.0")}), range("10.20.30.", 1, 254, 40));
  for (const auto& entry :
       {v4("eth0", "172.15.0.5", "255.255.255.0"), v4("eth0", "172.32.0.5", "255.255.255.0"),
        v4("eth0", "100.64.0.5", "255.255.255.0"), v4("eth0", "169.254.3.4", "255.255.0.0"),
        v4("eth0", "10.0.0.5", "255.255.255.254"), v4("eth0", "10.0.0.5", "255.255.255.255"),
        v4("eth0", "10.0.0.5", "0.0.0.0"), v4("lo", "127.0.0.1", "255.0.0.0")}) {
    EXPECT_EQ(hosts({entry}), std::vector<std::string>{})
        << entry.address.to_string() << "/" << entry.netmask;
  }
  EXPECT_EQ(hosts({v4("eth0", "172.31.0.5", "255.255.255.252")}), std::vector<std::string>{"172.31.0.6"});
  for (const char* name :
       {"pdp_ip0", "rmnet_data1", "ccmni0", "utun3", "tun0", "wg0", "awdl0", "llw0", "WG-VPN"}) {
    EXPECT_EQ(hosts({v4(name, "192.168.1.37", "255.255.255.0")}), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(hosts({{"eth0", make_address("fd00::5"), {}}}), std::vector<std::string>{});
}

TEST(LanHosts, PlanHostsFirstThenInterfacesUpToTheMaximum) {
  const std::vector<InterfaceAddress> lan = {v4("eth0", "192.168.1.37", "255.255.255.0"),
                                             v4("eth1", "10.9.9.1", "255.255.255.252")};
  EXPECT_EQ(subnet_sweep_hosts_from({"a", "a", "  ", " b "}, 256, std::nullopt),
            (std::vector<std::string>{"a", "b"}));
  // A plan host equal to a subnet address is listed once, at its plan position.
  auto with_plan = subnet_sweep_hosts_from({"192.168.1.9", "printer"}, 256, lan);
  ASSERT_EQ(with_plan.size(), 2U + 252U + 1U);
  EXPECT_EQ(with_plan[0], "192.168.1.9");
  EXPECT_EQ(with_plan[1], "printer");
  EXPECT_EQ(with_plan[2], "192.168.1.1");
  EXPECT_EQ(std::count(with_plan.begin(), with_plan.end(), "192.168.1.9"), 1);
  EXPECT_EQ(with_plan.back(), "10.9.9.2");
  // 200 plan hosts and a /24 stop at 256.
  const auto many = subnet_sweep_hosts_from(range("h", 1, 200), 256, lan);
  ASSERT_EQ(many.size(), 256U);
  EXPECT_EQ(many[200], "192.168.1.1");
  EXPECT_EQ(subnet_sweep_hosts_from(range("h", 1, 3), 0, lan), std::vector<std::string>{});
  EXPECT_EQ(subnet_sweep_hosts_from(range("h", 1, 3), 2, lan), (std::vector<std::string>{"h1", "h2"}));
}

TEST(LanHosts, TheMachinesOwnInterfacesCanBeRead) {
  const auto interfaces = list_interface_addresses();
  ASSERT_TRUE(interfaces);
  EXPECT_TRUE(std::any_of(interfaces->begin(), interfaces->end(),
                          [](const InterfaceAddress& entry) { return entry.address.is_loopback(); }));
}

}  // namespace
}  // namespace tolv
