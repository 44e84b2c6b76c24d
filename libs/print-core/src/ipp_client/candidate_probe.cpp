/*
 * Looks for the first IPP address of a host that answers a capability probe. The candidate URIs
 * are first cleared of plain ones whose host and port have a pin, then probed in list order until
 * one answers. Addresses that timed out may get a second, slower pass. Network and trust store are
 * reached through the functions in IppCandidateProbing, which a caller can replace. The pin filter
 * has to run before the first probe, since a probe already talks to the printer.
 */
#include <algorithm>

#include "print_core/ipp_client/candidates.hpp"
#include "print_core/ipp_client/http_exchange.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/guarded_connect.hpp"
#include "print_core/tofu/pin_lookup.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kSecondPassCandidates = 3;
constexpr int kSecondPassTimeoutFactor = 4;
constexpr std::uint16_t kIppDefaultPort = 631;

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// The host and port the candidate's transport URL connects to.
std::optional<Endpoint> transport_endpoint(const std::string& candidate,
                                           std::optional<std::uint16_t> given_port) {
  auto transport = read_ipp_printer_uri(candidate);
  if (!transport) return std::nullopt;
  const std::optional<std::string> host = transport->host_text();
  if (!host || host->empty()) return std::nullopt;
  // The port comes from the transport URL, so a pin is looked up under the port the probe would
  // dial; the caller's port and 631 are fallbacks.
  const std::uint16_t port = transport->port_or_default().value_or(given_port.value_or(kIppDefaultPort));
  return Endpoint{normalize_host(*host), port};
}

bool mentions_timeout(const ErrorRecord& error) {
  if (error.timed_out) return true;
  const std::string detail = ascii_lowercase(error.detail);
  return detail.find("timed out") != std::string::npos || detail.find("timeout") != std::string::npos;
}

std::chrono::nanoseconds saturating_times(std::chrono::nanoseconds timeout, int factor) {
  // Comparing with the limit divided by the factor avoids the signed overflow that multiplying
  // first could cause. The factor must be above zero. With factor 4, 5 s becomes 20 s.
  if (timeout.count() > std::chrono::nanoseconds::max().count() / factor)
    return std::chrono::nanoseconds::max();
  return timeout * factor;
}

asio::awaitable<bool> registered_store_has_pin(std::string authority, std::optional<SteadyTime> deadline) {
  const auto pinned = co_await find_registered_pin_off_io(std::move(authority), deadline);
  co_return pinned.value_or(false);
}

}  // namespace

IppCandidateProbing default_ipp_candidate_probing() {
  IppCandidateProbing probing;
  probing.probe = [](std::string uri, std::chrono::nanoseconds timeout) {
    return probe_ipp_capabilities(std::move(uri), timeout);
  };
  // When this returns false, the pin filter is skipped as a whole.
  probing.have_trust_store = [] { return registered_tofu_store().has_value(); };
  probing.has_pin = registered_store_has_pin;
  probing.tcp_reachable = [](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
    return probe_connect_with_deadline(std::move(host), port, timeout);  // nothing is sent
  };
  return probing;
}

asio::awaitable<std::optional<IppPrinterProbe>> probe_ipp_candidates(std::string host,
                                                                     std::optional<std::uint16_t> port,
                                                                     std::chrono::nanoseconds timeout,
                                                                     bool prefer_tls,
                                                                     IppCandidateProbing probing) {
  std::vector<std::string> candidates = ipp_candidate_uris(host, port, prefer_tls);
  if (candidates.empty()) co_return std::nullopt;

  // Never fall back to plain IPP where a certificate is already pinned. The lookups wait for
  // the store's lock no longer than one probe would.
  if (probing.have_trust_store()) {
    // Set once before the loop, so the lookups share one deadline: nine plain candidates do not
    // add up to nine time-outs.
    const std::optional<SteadyTime> lookups_end = deadline_after(timeout);
    std::vector<std::string> kept;
    for (std::string& candidate : candidates) {
      if (!uri_has_tls_scheme(candidate)) {
        if (const auto endpoint = transport_endpoint(candidate, port)) {
          if (co_await probing.has_pin(format_authority(endpoint->host, endpoint->port), lookups_end))
            continue;
        }
      }
      kept.push_back(std::move(candidate));
    }
    candidates = std::move(kept);
  }

  std::vector<std::string> timed_out;
  // Every candidate gets the whole time-out: a printer that wakes slowly answers a later one.
  for (const std::string& candidate : candidates) {
    auto result = co_await probing.probe(candidate, timeout);
    if (result) co_return std::move(*result);
    // An error without before_effect ends the whole search; trying further addresses is allowed
    // only while the failed probe had no effect.
    if (!result.error().before_effect) co_return std::nullopt;
    // A candidate that failed in another way, such as a refused connection, is not tried again.
    if (mentions_timeout(result.error())) timed_out.push_back(candidate);
  }
  if (timed_out.empty()) co_return std::nullopt;

  // Endpoints that only timed out get one slower pass when the host takes TCP at all.
  Endpoint target{host, port.value_or(kIppDefaultPort)};
  // The first address that timed out stands for the host in the TCP check; the raw host and port
  // serve only if its URI cannot be read.
  if (auto endpoint = transport_endpoint(timed_out.front(), port)) target = std::move(*endpoint);
  if (!co_await probing.tcp_reachable(target.host, target.port, timeout)) co_return std::nullopt;

  const std::chrono::nanoseconds slower = saturating_times(timeout, kSecondPassTimeoutFactor);
  // This bounds the extra wait: with a 5 s time-out and seven timed-out addresses, the first three
  // get 20 s each, at most 60 s of probing.
  const std::size_t count = std::min(timed_out.size(), kSecondPassCandidates);
  for (std::size_t i = 0; i < count; ++i) {
    auto result = co_await probing.probe(timed_out[i], slower);
    if (result) co_return std::move(*result);
    if (!result.error().before_effect) co_return std::nullopt;
  }
  co_return std::nullopt;
}

}  // namespace tolv
