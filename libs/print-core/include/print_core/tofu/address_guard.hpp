// The address guard: which IP addresses the system may contact at all. Reserved, broadcast,
// multicast, link-local and site-local addresses and the cloud metadata service are refused;
// loopback, private and public addresses pass.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "print_core/net/name_resolver.hpp"

namespace tolv {

bool is_forbidden_ip(const boost::asio::ip::address_v4& address);
bool is_forbidden_ip(const boost::asio::ip::address_v6& address);
bool is_forbidden_ip(const boost::asio::ip::address& address);

// The entries whose address is not forbidden, in input order (duplicates stay).
std::vector<boost::asio::ip::tcp::endpoint> retain_allowed_addrs(
    std::vector<boost::asio::ip::tcp::endpoint> found);

// Looks `host` up (an address literal needs no query) and keeps the allowed addresses, each
// with port 0. Fails with the lookup's error, with TimedOut "DNS lookup timed out" at the
// deadline, or with PermissionDenied "Refused to connect to reserved or link-local metadata
// address" when nothing is left.
Awaitable<IoResult<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_refusing_metadata(
    std::string host, std::optional<SteadyTime> deadline);

// The resolver of the HTTP clients: resolve_refusing_metadata. Stateless; share one instance.
class GuardedResolver final : public NameResolver {
 public:
  Awaitable<IoResult<std::vector<boost::asio::ip::tcp::endpoint>>> resolve(
      std::string host, std::optional<SteadyTime> deadline) const override;
};

}  // namespace tolv
