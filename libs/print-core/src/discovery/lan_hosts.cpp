/*
 * Builds the capped list of addresses a sweep will try, and decides which addresses count as
 * private LAN addresses. Interface entries are read from the system, turned into plain values and
 * expanded into neighbour addresses, with the caller's own hosts placed first so that they win
 * when the cap is reached. HostList carries the cap and the set of seen texts through both steps.
 * The expansion takes the interface list as an argument, so it can run on a given list without
 * querying the system.
 */
#include "print_core/discovery/lan_hosts.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

namespace {

// Interfaces that never lead to the local network: cellular, tunnels and VPNs, peer-to-peer.
constexpr std::array<std::string_view, 8> kSkippedInterfacePrefixes = {"pdp_ip", "rmnet", "ccmni", "utun",
                                                                       "tun",    "wg",    "awdl",  "llw"};

bool private_v4(std::uint32_t address) {
  const std::uint32_t a = address >> 24;
  const std::uint32_t b = (address >> 16) & 0xFF;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// Matches by prefix, so an interface number does not matter: "utun3" is caught by "utun" and "WG0"
// by "wg".
bool skipped_interface(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  for (const std::string_view prefix : kSkippedInterfacePrefixes) {
    if (lower.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// Keeps insertion order and drops exact repeats. add() does not enforce the cap itself, so callers
// must test full() first.
class HostList {
 public:
  explicit HostList(std::size_t max_hosts) : max_hosts_(max_hosts) {}

  bool full() const { return hosts_.size() >= max_hosts_; }
  void add(std::string text) {
    if (seen_.insert(text).second) {
      hosts_.push_back(std::move(text));
    }
  }
  std::vector<std::string> take() { return std::move(hosts_); }

 private:
  std::size_t max_hosts_;
  std::vector<std::string> hosts_;
  std::unordered_set<std::string> seen_;
};

// Adds the subnet addresses of one interface entry; false when the list became full.
bool add_subnet(HostList& list, const InterfaceAddress& entry) {
  // True here means "nothing to add, go on with the next interface"; false is kept for a full
  // list.
  if (entry.address.is_loopback() || skipped_interface(entry.name) || !entry.address.is_v4()) {
    return true;
  }
  const std::uint32_t address = entry.address.to_v4().to_uint();
  const std::uint32_t mask = entry.netmask.to_uint();
  // A /31 or /32 has no address between network and broadcast, and a zero mask describes no
  // subnet.
  if (!private_v4(address) || address == 0 || mask == 0 || mask == 0xFFFFFFFEU || mask == 0xFFFFFFFFU) {
    return true;
  }
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  const std::uint32_t network = address & mask;
  const std::uint32_t broadcast = address | ~mask;
  if (broadcast - network <= 256) {
    first = network + 1;
    last = broadcast - 1;
  } else {
    // A wide subnet: only the /24 around the machine's own address.
    first = (address & 0xFFFFFF00U) + 1;
    last = (address & 0xFFFFFF00U) + 254;
  }
  for (std::uint64_t candidate = first; candidate <= last; ++candidate) {
    if (list.full()) {
      return false;
    }
    // The machine's own address is left out here, though a caller may still have named it in the
    // plan hosts.
    if (candidate == address) {
      continue;
    }
    list.add(boost::asio::ip::address_v4(static_cast<std::uint32_t>(candidate)).to_string());
  }
  return true;
}

}  // namespace

bool is_private_lan_address(const boost::asio::ip::address_v4& address) {
  return private_v4(address.to_uint());
}

bool is_private_lan_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return is_private_lan_address(address.to_v4());
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return is_private_lan_address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  }
  // This cloud metadata address lies inside fc00::/7 and would pass the prefix test, so it is
  // excluded explicitly. The 0xFE mask ignores the lowest bit of the first byte, which lets both
  // fc and fd through.
  static const auto metadata = boost::asio::ip::make_address_v6("fd00:ec2::254");
  return (v6.to_bytes()[0] & 0xFE) == 0xFC && v6 != metadata;
}

// A failed query gives nullopt, while a machine without usable entries gives an empty vector.
std::optional<std::vector<InterfaceAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return std::nullopt;
  }
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may report an interface without an address, with ifa_addr null.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) {
      continue;
    }
    InterfaceAddress found;
    found.name = entry->ifa_name;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address{};
      // Copied out rather than cast, which avoids alignment and aliasing trouble. ntohl then gives
      // the host byte order that the range and mask arithmetic relies on.
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      found.address = boost::asio::ip::address_v4(ntohl(address.sin_addr.s_addr));
      if (entry->ifa_netmask != nullptr) {
        sockaddr_in mask{};
        std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
        found.netmask = boost::asio::ip::address_v4(ntohl(mask.sin_addr.s_addr));
      }
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 address{};
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
      found.address = boost::asio::ip::address_v6(bytes);
    } else {
      continue;
    }
    entries.push_back(std::move(found));
  }
  freeifaddrs(list);
  return entries;
}

std::vector<std::string> subnet_sweep_hosts_from(
    const std::vector<std::string>& plan_hosts, std::size_t max_hosts,
    const std::optional<std::vector<InterfaceAddress>>& interfaces) {
  HostList list(max_hosts);
  for (const std::string& host : plan_hosts) {
    if (list.full()) {
      return list.take();
    }
    const std::string_view trimmed = trim_white_space(host);
    if (!trimmed.empty()) {
      list.add(std::string(trimmed));
    }
  }
  // Without an interface list the result is just the plan hosts, not an error.
  if (interfaces) {
    for (const InterfaceAddress& entry : *interfaces) {
      if (!add_subnet(list, entry)) {
        break;
      }
    }
  }
  return list.take();
}

std::vector<std::string> subnet_sweep_hosts(const std::vector<std::string>& plan_hosts,
                                            std::size_t max_hosts) {
  return subnet_sweep_hosts_from(plan_hosts, max_hosts, list_interface_addresses());
}

}  // namespace tolv
