// Guarded name resolution and TCP connect under one deadline: the only way the raw-socket
// routes and discovery reach a device.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "print_core/net/connect_first.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"
#include "print_core/tofu/device_target.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv {

// The allowed addresses of host and port, in lookup order, each carrying `port`. Fails with
// InvalidInput "empty host or port 0", TimedOut "DNS lookup timed out", the lookup's own
// error, or PermissionDenied "target resolved only to reserved or forbidden IP addresses".
// The host may be a name or an address literal, an IPv6 literal with or without brackets.
Awaitable<IoResult<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_guarded(
    std::string host, std::uint16_t port, std::chrono::nanoseconds limit);

// The addresses a device target typed by the user stands for: an address literal at once (the
// parser has vetted it), a name's addresses in lookup order within `limit`. Refused as a whole
// when any address is one the guard forbids, for the target names one device. The refusals are
// the user's texts: "Timed out resolving printer or scanner hostname.", "Could not resolve
// printer or scanner hostname.", "Refused to probe host resolving to a reserved or link-local
// metadata address." and "Printer or scanner hostname did not resolve to any address.".
// Connections made later resolve the name again.
Awaitable<Result<std::vector<boost::asio::ip::address>, std::string>> resolve_target_host(
    DeviceTarget target, std::chrono::nanoseconds limit);

// Resolves through resolve_guarded and connects to the first of at most 4 addresses that
// answers, the limit bounding both together and spread over the addresses (each attempt at
// least 500 ms, never more than the time left). Fails with TimedOut "connect deadline
// expired", "connect timed out" or "TCP connect timed out", or the last socket error. The
// socket runs on the calling task's executor; no socket option is changed.
Awaitable<IoResult<boost::asio::ip::tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                                        std::chrono::nanoseconds limit);
// The same with another rule for sharing the limit among the addresses.
Awaitable<IoResult<boost::asio::ip::tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                                        std::chrono::nanoseconds limit,
                                                                        ConnectBudget budget);

// connect_with_deadline, closing the connection at once and sending nothing: true when a
// connection was made in time.
Awaitable<bool> probe_connect_with_deadline(std::string host, std::uint16_t port,
                                            std::chrono::nanoseconds limit);

}  // namespace tolv
