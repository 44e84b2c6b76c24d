/*
 * Resolves hosts and opens TCP connections while keeping forbidden addresses out. Lookups here
 * pass through one guarded function, whose rule either drops forbidden addresses or refuses the
 * whole answer. The connect functions resolve first and then dial exactly the endpoints that
 * passed, so no second lookup can bring in a different address. A caller's limit becomes one
 * absolute deadline that covers both the lookup and the connect.
 */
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

constexpr const char* kTargetRefused =
    "Refused to probe host resolving to a reserved or link-local metadata address.";

// What forbidden addresses in a lookup's answer do: a connection goes on with the allowed ones;
// a target the user typed is refused as a whole, since it names one device.
enum class ForbiddenAddresses { Dropped, RefuseAll };

// The one guarded lookup: the answer under the guard's rule, or PermissionDenied with `refusal`
// (a static text) when every address was dropped, or at the first forbidden one.
Awaitable<IoResult<Endpoints>> guarded_lookup(std::string host, std::uint16_t port,
                                              std::optional<SteadyTime> deadline, ForbiddenAddresses rule,
                                              const char* refusal) {
  // For an answer with one allowed and one forbidden address, Dropped returns the allowed one and
  // RefuseAll returns PermissionDenied. A failed lookup keeps its own error under both rules.
  auto found = co_await lookup(std::move(host), port, deadline);
  if (!found) {
    co_return fail(std::move(found).error());
  }
  if (rule == ForbiddenAddresses::RefuseAll) {
    for (const tcp::endpoint& endpoint : *found) {
      if (is_forbidden_ip(endpoint.address())) {
        co_return fail(IoError{IoErrorKind::PermissionDenied, refusal});
      }
    }
    // An empty answer passes through here as a success, so the caller has to test for it.
    co_return std::move(*found);
  }
  // An answer that was empty from the start also ends as PermissionDenied under this rule.
  auto allowed = retain_allowed_addrs(std::move(*found));
  if (allowed.empty()) {
    co_return fail(IoError{IoErrorKind::PermissionDenied, refusal});
  }
  co_return allowed;
}

}  // namespace

Awaitable<IoResult<Endpoints>> resolve_refusing_metadata(std::string host,
                                                         std::optional<SteadyTime> deadline) {
  // This interface receives no port, so the lookup runs with port 0.
  co_return co_await guarded_lookup(std::move(host), 0, deadline, ForbiddenAddresses::Dropped,
                                    "Refused to connect to reserved or link-local metadata address");
}

Awaitable<IoResult<Endpoints>> GuardedResolver::resolve(std::string host,
                                                        std::optional<SteadyTime> deadline) const {
  co_return co_await resolve_refusing_metadata(std::move(host), deadline);
}

// The host is normalised and trimmed before the test, so one made only of white space is refused
// as InvalidInput without a lookup.
Awaitable<IoResult<Endpoints>> resolve_guarded(std::string host, std::uint16_t port,
                                               std::chrono::nanoseconds limit) {
  const std::string normalized(trim_white_space(normalize_host(host)));
  if (normalized.empty() || port == 0) {
    co_return fail(IoError{IoErrorKind::InvalidInput, "empty host or port 0"});
  }
  co_return co_await guarded_lookup(normalized, port, deadline_after(limit), ForbiddenAddresses::Dropped,
                                    "target resolved only to reserved or forbidden IP addresses");
}

// Turns a lookup failure into a text for the user. Only the error kind decides which text, so the
// details of the underlying error are not passed on.
Awaitable<Result<std::vector<asio::ip::address>, std::string>> resolve_target_host(
    DeviceTarget target, std::chrono::nanoseconds limit) {
  auto found = co_await guarded_lookup(std::move(target.host), target.port, deadline_after(limit),
                                       ForbiddenAddresses::RefuseAll, kTargetRefused);
  if (!found) {
    switch (found.error().kind) {
      case IoErrorKind::PermissionDenied:
        co_return fail(std::string(kTargetRefused));
      case IoErrorKind::TimedOut:
        co_return fail(std::string("Timed out resolving printer or scanner hostname."));
      default:
        co_return fail(std::string("Could not resolve printer or scanner hostname."));
    }
  }
  // The RefuseAll rule lets an empty answer through, so it gets its own message here.
  if (found->empty()) {
    co_return fail(std::string("Printer or scanner hostname did not resolve to any address."));
  }
  std::vector<asio::ip::address> addresses;
  for (const tcp::endpoint& endpoint : *found) {
    addresses.push_back(endpoint.address());
  }
  co_return addresses;
}

Awaitable<IoResult<tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                       std::chrono::nanoseconds limit) {
  // The default budget gives each address its full share, because no handshake has to fit in
  // afterwards.
  co_return co_await connect_with_deadline(std::move(host), port, limit,
                                           ConnectBudget{kMaxConnectAddresses, 100, kMinConnectAttempt});
}

Awaitable<IoResult<tcp::socket>> connect_with_deadline(std::string host, std::uint16_t port,
                                                       std::chrono::nanoseconds limit, ConnectBudget budget) {
  // The deadline is fixed before the lookup starts. With a limit of 3 s and a lookup that takes 1
  // s, 2 s remain for connecting.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = deadline_after(limit).value_or(SteadyTime::max());
  // A zero or negative limit fails at once, before any lookup is made.
  if (limit <= std::chrono::nanoseconds::zero() || start >= deadline) {
    co_return fail(IoError{IoErrorKind::TimedOut, "connect deadline expired"});
  }
  auto addresses = co_await resolve_guarded(std::move(host), port, time_left(deadline));
  if (!addresses) {
    co_return fail(std::move(addresses).error());
  }
  auto connected = co_await connect_first_address(std::move(*addresses), deadline, budget);
  if (connected) {
    co_return std::move(*connected);
  }
  const ConnectFailure& failure = connected.error();
  // No address was tried at all, which is reported as a timeout because there is no socket error
  // to pass on.
  if (failure.attempts == 0) {
    co_return fail(IoError{IoErrorKind::TimedOut, "connect timed out"});
  }
  // Only the last attempt decides the error. If the first address refused and the second timed
  // out, the caller sees TimedOut.
  if (failure.last_timed_out) {
    co_return fail(IoError{IoErrorKind::TimedOut, "TCP connect timed out"});
  }
  co_return fail(io_error_from(failure.last_error, ""));
}

// Tells only whether a TCP connection could be opened. A refused address, a failed lookup and a
// timeout all give false, and nothing is sent before the socket is closed.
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
