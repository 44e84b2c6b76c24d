// The trust commands (the pin list, a certificate check, accepting a changed certificate) and
// the pin checks that discovery and the manual probe run on the encrypted routes they find.
#include <nlohmann/json.hpp>
#include <set>

#include "lib/blocking.hpp"
#include "lib/commands_shared.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "print_core/discovery/known_hosts.hpp"
#include "print_core/json/compact_writer.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/fingerprint_fetch.hpp"
#include "print_core/uri/authority_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace tolv::desktop {

using OJson = nlohmann::ordered_json;

namespace {

// This limit looks at the length of the whole list, while the pin limit counts only what
// add_answering_pin_targets appends. A list filled from routes and then from pins can thus reach
// 24 + 24 = 48 targets.
constexpr std::size_t kMaxTlsTargets = 24;
// Pinned endpoints checked beside the routes' ones, at most.
constexpr std::size_t kMaxPinTargets = 24;
// With 48 targets, eight at a time make six rounds, so about 7.2 s of fetching if each one uses up
// its 1200 ms.
constexpr std::size_t kParallelPinChecks = 8;
// A certificate fetch of a discovery or probe pin check, and the whole fetch of check_tls_tofu.
constexpr auto kPinFetchTimeout = 1200ms;
constexpr auto kTlsCheckTimeout = 3s;

// The TLS endpoint of an encrypted route with a host; nothing for any other route.
std::optional<TlsTarget> tls_target_of(const DeviceRoute& route) {
  if (!route.host || !uri_has_tls_scheme(route.uri)) return std::nullopt;
  std::string host = tls_host(*route.host);
  if (host.empty()) return std::nullopt;
  // Lower case lets a scheme written as IPPS find its default port. That lookup is dereferenced
  // untested, so each scheme uri_has_tls_scheme accepts must have a default port.
  const std::string scheme = ascii_lowercase(route.uri.substr(0, route.uri.find("://")));
  const std::uint16_t port = route.port ? *route.port : *default_port_for_scheme(scheme);
  // Braced initialisers run from left to right, so the authority is formatted before the host is
  // moved away. Keep this order.
  return TlsTarget{format_authority(host, port), std::move(host), port};
}

// Gives an issue in two cases only: the trust store returned an error, or the pin does not match.
Awaitable<std::optional<DiscoveryIssue>> check_one_pin(TlsTarget target, TofuStore store,
                                                       AsyncSemaphore permits) {
  // The permit lives until the coroutine ends, so it bounds the trust store work as well as the
  // fetch.
  auto permit = co_await permits.acquire(1);
  auto fingerprint = co_await fetch_peer_fingerprint(target.host, target.port, kPinFetchTimeout);
  // An endpoint that yields no certificate says nothing about its pin, so it is passed over and
  // not reported as changed.
  if (!fingerprint) co_return std::nullopt;
  std::optional<IoResult<TofuPinCheck>> checked;
  try {
    checked = co_await run_blocking(&TofuStore::record_first_use_pin, store, target.authority,
                                    std::move(*fingerprint), std::nullopt);
  } catch (...) {
    co_return std::nullopt;
  }
  // This is an error the store returned, and it is reported, whereas an exception from the
  // blocking run was dropped above.
  if (!*checked) {
    co_return DiscoveryIssue{"tls", "tofu_store_error",
                             "Could not verify TLS trust store for " + target.authority +
                                 "; encrypted connections are fail-closed until resolved."};
  }
  if ((*checked)->status == TofuPinStatus::Mismatch) {
    co_return DiscoveryIssue{"tls", "tofu_mismatch",
                             "TLS certificate changed on " + (*checked)->authority +
                                 ". Re-verify or trust the rotated certificate in Diagnostics before sending "
                                 "sensitive jobs."};
  }
  co_return std::nullopt;
}

}  // namespace

// A host as TLS targets name it: brackets and blanks gone, no trailing dots, lower case.
std::string tls_host(std::string_view text) { return host_key(normalize_host(text)); }

namespace {

// Appends the target unless its authority is listed already; whether it was appended.
bool add_unlisted(std::vector<TlsTarget>& targets, TlsTarget target) {
  // Authorities are compared as plain text, so targets need hosts put through tls_host and
  // authorities made by format_authority. Then "Printer.local." and "printer.local" on the same
  // port count as one endpoint.
  for (const auto& listed : targets) {
    if (listed.authority == target.authority) return false;
  }
  targets.push_back(std::move(target));
  return true;
}

}  // namespace

// Appends the target unless its authority is listed already or the list is full.
void add_tls_target(std::vector<TlsTarget>& targets, TlsTarget target) {
  if (targets.size() >= kMaxTlsTargets) return;
  add_unlisted(targets, std::move(target));
}

std::vector<TlsTarget> tls_targets(const std::vector<DeviceRoute>& routes) {
  std::vector<TlsTarget> targets;
  for (const auto& route : routes) {
    // Routes that are offline or not ready are left out, so they use up neither places in the list
    // nor fetch time.
    if (route.reachability != Reachability::OnlineNow || !route.execution_ready) continue;
    if (auto target = tls_target_of(route)) add_tls_target(targets, std::move(*target));
  }
  return targets;
}

void add_answering_pin_targets(std::vector<TlsTarget>& targets, const std::vector<TofuPin>& pins,
                               const std::vector<std::string>& answering_hosts) {
  std::set<std::string> answering;
  // Answering hosts and pin hosts both go through tls_host, so a difference in case, brackets or
  // trailing dots does not hide a match.
  for (const auto& host : answering_hosts) answering.insert(tls_host(host));
  std::size_t added = 0;
  for (const auto& pin : pins) {
    // Only pins really appended count: of 30 answering pins with 10 already listed, the other 20
    // are all added.
    if (added >= kMaxPinTargets) return;
    const auto split = split_host_port(pin.authority);
    if (!split) continue;
    const auto port = parse_port_text(split->port);
    std::string host = tls_host(split->host);
    // A pin with an unusable port or host, or whose host did not answer, is skipped alone; the
    // pins after it are still looked at.
    if (!port || *port == 0 || host.empty() || !answering.contains(host)) continue;
    if (add_unlisted(targets, TlsTarget{format_authority(host, *port), std::move(host), *port})) ++added;
  }
}

Awaitable<std::vector<DiscoveryIssue>> check_tls_targets(std::vector<TlsTarget> targets, TofuStore store) {
  std::vector<DiscoveryIssue> issues;
  if (targets.empty()) co_return issues;
  // Each check takes the semaphore by value, so the bound of eight holds only while the copies
  // share one count.
  AsyncSemaphore permits(kParallelPinChecks);
  TaskGroup<std::optional<DiscoveryIssue>> group(co_await asio::this_coro::executor);
  for (const auto& target : targets) group.spawn(check_one_pin(target, store, permits));
  for (;;) {
    // The outer optional is empty once the group has no more results, the inner one when a check
    // found nothing to report. Nothing here restores the order of the targets, so callers should
    // not rely on the order of the issues.
    std::optional<std::optional<DiscoveryIssue>> next;
    try {
      next = co_await group.next();
    } catch (...) {
      continue;  // a check that ended abnormally gives no issue
    }
    if (!next) break;
    if (*next) issues.push_back(std::move(**next));
  }
  co_return issues;
}

Awaitable<std::vector<DiscoveryIssue>> check_route_pins(std::vector<DeviceRoute> routes, TofuStore store) {
  co_return co_await check_tls_targets(tls_targets(routes), std::move(store));
}

JsonAnswer list_tofu_pins(StatePtr state) {
  auto pins = co_await run_blocking_or_ref("Could not read TLS trust pins.", &TofuStore::list_pins,
                                           state->tofu_store);
  if (!pins) co_return fail(std::move(pins).error());
  co_return json::to_compact_string(OJson(*pins));
}

JsonAnswer check_tls_tofu(StatePtr state, std::string host, std::uint16_t port) {
  // Shares the job gate, so the check is refused while a job or a capture runs, and they are
  // refused while it runs.
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyDevice));
  auto normalized = parse_tls_host_port(host, port);
  if (!normalized) co_return fail(std::move(normalized).error());
  const std::string authority = format_authority(*normalized, port);
  auto fingerprint = co_await fetch_peer_fingerprint(*normalized, port, kTlsCheckTimeout);
  if (!fingerprint) co_return fail("Could not read TLS certificate from " + authority + ".");
  auto check =
      co_await run_blocking_or_ref("Could not verify TLS certificate pin.", &TofuStore::record_first_use_pin,
                                   state->tofu_store, authority, std::move(*fingerprint), std::nullopt);
  if (!check) co_return fail(std::move(check).error());
  if (!*check) co_return fail(log_error_with_ref_io("Could not verify TLS certificate pin.", check->error()));
  // A changed certificate is not a failure here: the status goes back inside the answer. A failed
  // fetch or a store error does fail, unlike in check_one_pin, where some of these pass silently.
  co_return serialize_tofu_pin_check(**check);
}

JsonAnswer accept_tofu_fingerprint(StatePtr state, std::string authority, std::string fingerprint) {
  auto parsed = parse_tls_authority(authority);
  if (!parsed) co_return fail(std::move(parsed).error());
  // No certificate is fetched: the fingerprint stored is the one the caller passes. An unusable
  // fingerprint or a store error comes back in the inner result.
  auto pin = co_await run_blocking_or_ref("Could not update TLS trust pin.", &TofuStore::set_trusted_pin,
                                          state->tofu_store, *parsed, fingerprint);
  if (!pin) co_return fail(std::move(pin).error());
  if (!*pin)
    co_return fail(log_error_with_ref_io("Invalid TLS fingerprint or trust store error.", pin->error()));
  {
    const auto issues = co_await state->issues.write();
    // Runs only after the pin is stored, so a failed update leaves the mismatch issue on show.
    // Both the stored authority and the parsed one are given for matching.
    drop_tofu_mismatch_issues(*issues, (*pin)->authority, *parsed);
  }
  co_return serialize_tofu_pin(**pin);
}

}  // namespace tolv::desktop
