/*
 * Tries a list of addresses one after another and returns the socket of the first that connects.
 * Each attempt gets a slice of the time left before one shared deadline; a failure is noted in
 * ConnectFailure, where a later one overwrites the earlier, and the loop moves on.
 */
#include "print_core/net/connect_first.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <memory>

namespace tolv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The socket is shared with the attempt so that a cancelled attempt never outlives it.
Awaitable<boost::system::error_code> attempt(std::shared_ptr<tcp::socket> socket, tcp::endpoint to) {
  auto [error] = co_await socket->async_connect(to, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

}  // namespace

std::chrono::nanoseconds connect_attempt_budget(const ConnectBudget& budget, std::size_t count,
                                                std::size_t index, std::chrono::nanoseconds remaining) {
  if (count <= 1) {
    return remaining;
  }
  // The index must be below count, or this divides by zero. With 9 s left, three addresses and a
  // share_percent of 150, the first attempt gets 9 / 3 * 150 / 100 = 4.5 s. min_attempt raises a
  // smaller share, but never past the time remaining.
  const auto left = static_cast<long>(count - index);
  const auto share = remaining / left * budget.share_percent / 100;
  return std::min(std::max(share, budget.min_attempt), remaining);
}

Awaitable<Result<tcp::socket, ConnectFailure>> connect_first_address(std::vector<tcp::endpoint> addresses,
                                                                     SteadyTime deadline,
                                                                     ConnectBudget budget) {
  const Executor executor = co_await asio::this_coro::executor;
  const std::size_t count = std::min(addresses.size(), budget.max_addresses);
  ConnectFailure failure;
  for (std::size_t i = 0; i < count; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      failure.out_of_time = true;
      break;
    }
    const auto share = connect_attempt_budget(budget, count, i, deadline - now);
    // A fresh socket each round, as a failed or cancelled one is not reused.
    auto socket = std::make_shared<tcp::socket>(executor);
    const auto outcome = co_await with_deadline(attempt(socket, addresses[i]), now + share);
    ++failure.attempts;
    if (!outcome) {
      failure.last_timed_out = true;
      failure.last_error = asio::error::timed_out;
      continue;
    }
    if (*outcome) {
      failure.last_timed_out = false;
      failure.last_error = *outcome;
      continue;
    }
    co_return std::move(*socket);
  }
  co_return fail(std::move(failure));
}

}  // namespace tolv
