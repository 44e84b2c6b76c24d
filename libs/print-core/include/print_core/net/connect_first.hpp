// The one way every client reaches a host once its addresses are known: the addresses are
// tried one after another until one takes the connection, the connect deadline shared among
// them by the caller's budget rule.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"

namespace tolv {

// How the time left is shared among the addresses (k of them still to try). A single address
// gets all the time left; with more, an attempt gets `share_percent` percent of an even share
// (time left / k), raised to `min_attempt`, cut to the time left.
struct ConnectBudget {
  std::size_t max_addresses = std::numeric_limits<std::size_t>::max();  // the first n are tried
  unsigned share_percent = 100;
  std::chrono::nanoseconds min_attempt{0};
};

struct ConnectFailure {
  std::size_t attempts = 0;              // addresses tried
  boost::system::error_code last_error;  // the last attempt's error, unless it ran out of time
  bool last_timed_out = false;           // the last attempt ran out of its budget
  bool out_of_time = false;              // the deadline came with addresses left untried
};

// The budget of the attempt at `index` of `count` addresses, `remaining` being the time left.
std::chrono::nanoseconds connect_attempt_budget(const ConnectBudget& budget, std::size_t count,
                                                std::size_t index, std::chrono::nanoseconds remaining);

// Connects to the first address (each carrying its port) that answers within its budget. The
// socket belongs to the calling task's executor; nothing is sent and no option is changed.
Awaitable<Result<boost::asio::ip::tcp::socket, ConnectFailure>> connect_first_address(
    std::vector<boost::asio::ip::tcp::endpoint> addresses, SteadyTime deadline, ConnectBudget budget);

}  // namespace tolv
