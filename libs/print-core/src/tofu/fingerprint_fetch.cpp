/*
 * Learns the SHA-256 fingerprint a TLS peer presents by connecting, completing a handshake and
 * closing the socket without sending any request. The connect goes through the guarded path, then
 * a capturing verifier hands its result back through a shared object. Name lookup, connect and
 * handshake draw on one time limit, and a failure at any stage gives an empty result with no
 * reason.
 */
#include "print_core/tofu/fingerprint_fetch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "print_core/net/tls_session.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/guarded_connect.hpp"
#include "print_core/tofu/verifiers.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxFetchAddresses = 4;
// Three quarters of an even share per address leaves time for the handshake.
constexpr unsigned kFetchSharePercent = 75;
constexpr auto kMinFetchAttempt = 400ms;

// Accepts letters, digits, hyphens and underscores in labels of 1 to 63 bytes that neither start
// nor end with a hyphen. One trailing dot is dropped first, so "printer.local." passes while
// "printer..local" fails on its empty label.
bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  if (name.empty() || name.size() > 253) {
    return false;
  }
  for (std::size_t start = 0;;) {
    const auto dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_')) {
        return false;
      }
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

Awaitable<std::optional<std::string>> fetch_on_strand(std::string host, std::uint16_t port,
                                                      std::chrono::nanoseconds limit) {
  // Shared by the verifier inside the config and this coroutine, which reads it after the
  // handshake.
  auto captured = std::make_shared<CapturedFingerprint>();
  const auto config = make_tls_client_config(std::make_shared<FingerprintCaptureVerifier>(captured), {});
  if (!config) {
    co_return std::nullopt;
  }
  const auto deadline = deadline_after(limit).value_or(SteadyTime::max());
  const ConnectBudget budget{kMaxFetchAddresses, kFetchSharePercent, kMinFetchAttempt};
  auto connected = co_await connect_with_deadline(host, port, limit, budget);
  if (!connected) {
    co_return std::nullopt;
  }
  const std::string normalized = normalize_host(host);
  boost::system::error_code parse_error;
  asio::ip::make_address(normalized, parse_error);
  // An IP literal or DNS name is used as it is. Any other host the resolver accepted still needs
  // some valid server name for the handshake, hence the placeholder.
  const std::string server_name = !parse_error || is_dns_name(normalized) ? normalized : "localhost";
  // Connecting may have used up the limit, so no handshake is started past the deadline.
  if (std::chrono::steady_clock::now() >= deadline) {
    co_return std::nullopt;
  }
  auto stream = co_await detail::tls_client_handshake(std::move(*connected), *config, server_name, deadline);
  if (!stream) {
    co_return std::nullopt;
  }
  boost::system::error_code ignored;
  (*stream)->lowest_layer().close(ignored);
  std::lock_guard lock(captured->mutex);
  co_return captured->sha256;
}

}  // namespace

Awaitable<std::optional<std::string>> fetch_peer_fingerprint(std::string host, std::uint16_t port,
                                                             std::chrono::nanoseconds limit) {
  // The watchdogs need the socket work on one strand.
  const Executor strand = detail::new_task_strand(co_await asio::this_coro::executor);
  // The host is moved into the spawned coroutine, which therefore does not depend on the caller's
  // string.
  co_return co_await asio::co_spawn(strand, fetch_on_strand(std::move(host), port, limit),
                                    asio::use_awaitable);
}

}  // namespace tolv
