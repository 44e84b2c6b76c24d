#include "print_core/tofu/guarded_connect.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "print_core/net/connect_first.hpp"

#include "print_core/net/host_lookup.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/authority.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxConnectAddresses = 4;
constexpr auto kMinConnectAttempt = 500ms;

using Endpoints = std::vector<tcp::endpoint>;

Awaitable<IoResult<Endpoints>> lookup(std::string host, std::uint16_t port,
                                      std::optional<SteadyTime> deadline) {
  co_return co_await lookup_host(std::move(host), port, deadline);
}

}  // namespace

Awaitable<IoResult<Endpoints>> resolve_refusing_metadata(std::string host,
                                                         std::optional<SteadyTime> deadline) {
  auto found = co_await lookup(std::move(host), 0, deadline);
  if (!found) {
    co_return fail(std::move(found).error());
  }
  auto allowed = retain_allowed_addrs(std::move(*found));
  if (allowed.empty()) {
    co_return fail(IoError{IoErrorKind::PermissionDenied,
                           "Refused to connect to reserved or link-local metadata address"});
  }
  co_return allowed;
}

Awaitable<IoResult<Endpoints>> GuardedResolver::resolve(std::string host,
                                                        std::optional<SteadyTime> deadline) const {
  co_return co_await resolve_refusing_metadata(std::move(host), deadline);
}

Awaitable<IoResult<Endpoints>> resolve_guarded(std::string host, std::uint16_t port,
                                               std::chrono::nanoseconds limit) {
  const std::string normalized(trim_white_space(normalize_host(host)));
  if (normalized.empty() || port == 0) {
    co_return fail(IoError{IoErrorKind::InvalidInput, "empty host or port 0"});
  }
  auto found = co_await lookup(normalized, port, deadline_after(limit));
  if (!found) {
    co_return fail(std::move(found).error());
  }
  auto allowed = retain_allowed_addrs(std::move(*found));
  if (allowed.empty()) {
    co_return fail(
        IoError{IoErrorKind::PermissionDenied, "target resolved only to reserved or forbidden IP addresses"});
  }
  co_return allowed;
}

Awaitable<IoResult<tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                       std::chrono::nanoseconds limit) {
  auto connecting = connect_with_deadline(std::move(host), port, limit,
                                          ConnectBudget{kMaxConnectAddresses, 100, kMinConnectAttempt});
  co_return co_await std::move(connecting);
}

Awaitable<IoResult<tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                       std::chrono::nanoseconds limit, ConnectBudget budget) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = deadline_after(limit).value_or(SteadyTime::max());
  if (limit <= std::chrono::nanoseconds::zero() || start >= deadline) {
    co_return fail(IoError{IoErrorKind::TimedOut, "connect deadline expired"});
  }
  auto addresses = co_await resolve_guarded(std::move(host), port, time_left(deadline));
  if (!addresses) {
    co_return fail(std::move(addresses).error());
  }
  auto connecting = connect_first_address(std::move(*addresses), deadline, budget);
  auto connected = co_await std::move(connecting);
  if (connected) {
    co_return std::move(*connected);
  }
  const ConnectFailure& failure = connected.error();
  if (failure.attempts == 0) {
    co_return fail(IoError{IoErrorKind::TimedOut, "connect timed out"});
  }
  if (failure.last_timed_out) {
    co_return fail(IoError{IoErrorKind::TimedOut, "TCP connect timed out"});
  }
  co_return fail(io_error_from(failure.last_error, ""));
}

Awaitable<bool> probe_connect_with_deadline(std::string host, std::uint16_t port,
                                            std::chrono::nanoseconds limit) {
  auto socket = co_await connect_with_deadline(std::move(host), port, limit);
  if (!socket) {
    co_return false;
  }
  boost::system::error_code ignored;
  socket->close(ignored);
  co_return true;
}

}  // namespace tolv
