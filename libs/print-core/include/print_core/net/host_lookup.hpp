// Name lookups for connections. An address literal is taken as it is, without a lookup. A name
// goes to the operating system's resolver (getaddrinfo, so NSS modules and ".local" names keep
// working) on a small pool of threads of its own, so a name that hangs holds up no other
// lookup beyond that pool and no I/O thread at all.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv {

// Threads that run lookups, and how many lookups whose caller gave up at its deadline may be
// left running on them (getaddrinfo cannot be interrupted). With that many still running, a
// new lookup of a name fails at once instead of queueing behind them.
inline constexpr std::size_t kLookupThreads = 8;
inline constexpr std::size_t kMaxLookupsPastDeadline = 6;

// An IPv4 or IPv6 literal, the latter with or without brackets (and with a zone).
std::optional<boost::asio::ip::address> parse_address_literal(std::string_view host);

// The addresses of `host`, each carrying `port`, in the resolver's order. Fails with TimedOut
// "DNS lookup timed out" at the deadline (nullopt: no deadline) or when too many earlier
// lookups are still running past theirs, and with the resolver's own error otherwise.
Awaitable<IoResult<std::vector<boost::asio::ip::tcp::endpoint>>> lookup_host(
    std::string host, std::uint16_t port, std::optional<SteadyTime> deadline);

// Lookups started and not yet returned by the resolver whose caller stopped waiting.
std::size_t lookups_past_deadline();

}  // namespace tolv
