// Which addresses discovery treats as the local network: the private-address test applied to
// every address the network hands it, and the host list of the subnet sweep built from the
// machine's own IPv4 interfaces.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv {

// IPv4 10/8, 172.16/12, 192.168/16; IPv6 fc00::/7 except fd00:ec2::254; an IPv4-mapped IPv6
// address is judged by its IPv4 address.
bool is_private_lan_address(const boost::asio::ip::address& address);
bool is_private_lan_address(const boost::asio::ip::address_v4& address);

// One unicast address of a network interface, as getifaddrs lists it.
struct InterfaceAddress {
  std::string name;
  boost::asio::ip::address address;
  boost::asio::ip::address_v4 netmask;  // IPv4 entries only
};

// The machine's interface addresses in the platform's order; nullopt when they cannot be read.
// One netlink query, answered at once by the kernel.
std::optional<std::vector<InterfaceAddress>> list_interface_addresses();

// The plan hosts (trimmed, blank ones and exact duplicates dropped), then the addresses of
// each private IPv4 subnet of `interfaces` (a /24 at most per interface, the interface's own
// address left out), at most `max_hosts` texts in all.
std::vector<std::string> subnet_sweep_hosts_from(
    const std::vector<std::string>& plan_hosts, std::size_t max_hosts,
    const std::optional<std::vector<InterfaceAddress>>& interfaces);
// The same over the machine's own interfaces.
std::vector<std::string> subnet_sweep_hosts(const std::vector<std::string>& plan_hosts,
                                            std::size_t max_hosts);

}  // namespace tolv
