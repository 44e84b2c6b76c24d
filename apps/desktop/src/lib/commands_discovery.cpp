// The discovery commands: a whole run with its seed hosts, and the manual probe of one
// address, both ending in the catalogue and the discovery:progress event.
#include <set>

#include "lib/blocking.hpp"
#include "lib/commands_shared.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/receipt_checks.hpp"
#include "print_core/discovery/device_grouping.hpp"
#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/route_merge.hpp"
#include "print_core/escl/address.hpp"
#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/tofu/guarded_connect.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/time.hpp"
#include "print_desktop/discovery/run_discovery.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace tolv::desktop {
namespace {

// Sources are offered in order of preference, so once the list is full the later ones lose out.
constexpr std::size_t kMaxSeeds = 24;
// Cutting the page's hosts at 16 leaves at least 24 - 16 = 8 places for the catalogue, the
// receipts and the pins.
constexpr std::size_t kUserSeeds = 16;
// A full list of 24 makes three rounds of 8, so lookups that all run to their 600 ms limit take
// about 1.8 s together.
constexpr std::size_t kParallelSeedLookups = 8;
// Each seed's lookup, counted from when it gets its permit; the manual probe's lookup.
constexpr auto kSeedResolveTimeout = 600ms;
constexpr auto kResolveTimeout = 2s;
// The manual probe's IPP and eSCL capability requests, and the host ladder's connects and
// protocol checks.
constexpr auto kCapabilityProbeTimeout = 2s;
constexpr auto kLadderConnectTimeout = 800ms;
constexpr auto kLadderProbeTimeout = 2s;
// The newest receipts whose winning routes seed discovery.
constexpr std::size_t kSeedReceiptLimit = 50;
// A manually checked route comes before every discovered one of its kind (lower is preferred).
constexpr std::uint16_t kManualIppRoutePriority = 8;
// One more than the IPP value, so of two manual routes the IPP one ranks first.
constexpr std::uint16_t kManualEsclRoutePriority = 9;
// The manual probe's merge keeps stale routes (it passes no earlier list, so none is dropped).
constexpr bool kKeepStaleRoutes = true;

// The seed list: at most 24 hosts, unique by key, never this machine (loopback or localhost).
class SeedList {
 public:
  // Skips an unusable candidate without a word, so one bad host cannot fail a whole discovery. The
  // key is stored only after every other check, so a rejected candidate leaves no key behind and
  // the two members grow in step.
  void offer(std::string_view candidate) {
    if (seeds_.size() >= kMaxSeeds) return;
    const std::string_view text = trim_white_space(candidate);
    if (text.empty()) return;
    auto target = parse_device_target(text);
    if (!target) return;
    const std::string key = host_key(target->host);
    if (is_loopback_key(key)) return;
    // insert reports false for a key already held, so the first offer of a host keeps its place
    // and a later one, even from another source, changes nothing.
    if (!keys_.insert(key).second) return;
    seeds_.push_back(std::move(*target));
  }
  const std::vector<DeviceTarget>& seeds() const { return seeds_; }

 private:
  // Kept in the order of acceptance, which is the order of preference the resolved hosts are later
  // sorted back into.
  std::vector<DeviceTarget> seeds_;
  std::set<std::string> keys_;
};

// A seed whose name stands for this machine is as little a seed as loopback written out.
Awaitable<std::optional<std::pair<std::size_t, std::string>>> resolve_seed(std::size_t index,
                                                                           DeviceTarget seed,
                                                                           AsyncSemaphore permits) {
  // A local of the coroutine, so the permit stays taken through the whole lookup.
  auto permit = co_await permits.acquire(1);
  const auto addresses = co_await resolve_target_host(seed, kSeedResolveTimeout);
  // A name that does not resolve just drops out of the list; it is no error of the run.
  if (!addresses) co_return std::nullopt;
  // One loopback address among several is enough to drop the seed.
  for (const auto& address : *addresses) {
    if (is_loopback_address(address)) co_return std::nullopt;
  }
  // Lookups finish in any order, so the index travels with the host to restore the seed order. The
  // name goes on, not the addresses found.
  co_return std::make_pair(index, std::move(seed.host));
}

// Builds a route for an endpoint that has just answered, which is why it is marked online and
// ready below; call it only after a successful probe. The URI is redacted first, so the id, host
// and port all come from the text without user info.
DeviceRoute manual_route(DeviceKind kind, ExecutionAdapter adapter, std::string uri) {
  DeviceRoute route;
  route.uri = redact_uri_userinfo(uri);
  route.id = normalize_device_uri(route.uri);
  route.kind = kind;
  route.adapter = adapter;
  route.families = {RouteFamily::Manual};
  if (auto url = Url::parse(route.uri); url) {
    // A URL can parse and still have an empty host; the route's host then stays unset.
    if (auto host = url->host_text(); host && url->host()->kind != UrlHostKind::Empty) route.host = *host;
    route.port = url->port();
    // A port in the URI wins: with :8631 the route gets 8631, and without a port it gets the
    // default of its scheme, if there is one.
    if (!route.port) route.port = default_port_for_scheme(url->scheme());
  }
  route.source_label = "Manual check";
  route.reachability = Reachability::OnlineNow;
  route.execution_ready = true;
  route.stale_generations = 0;
  route.checked_at = now_rfc3339();
  return route;
}

}  // namespace

JsonAnswer start_discovery(AppHandle app, StatePtr state, bool include_sweep,
                           std::vector<std::string> seed_hosts) {
  // The pass lives in the coroutine frame, so the gate stays closed across every co_await until
  // the answer is returned. A second caller is refused, not queued.
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyDevice));
  const std::uint64_t run_id = state->next_run_id();
  // A copy, so the catalogue is not locked while the network run goes on.
  std::vector<DeviceRoute> previous = co_await state->routes.snapshot();
  SeedList seeds;
  // The limit counts entries looked at, not seeds accepted: a blank or repeated host among the
  // first 16 still uses up its turn.
  for (std::size_t i = 0; i < seed_hosts.size() && i < kUserSeeds; ++i) seeds.offer(seed_hosts[i]);
  for (const auto& route : previous) {
    // Hosts last seen online come next, ahead of receipts and pins.
    if (route.reachability == Reachability::OnlineNow && route.host) seeds.offer(*route.host);
  }
  std::vector<JobReceipt> receipts;
  // Old receipts only add hints. If reading them throws, the run goes on without them; the same
  // holds for the pins below.
  try {
    receipts = co_await run_blocking(receipts_or_empty, state->jobs_path, kSeedReceiptLimit);
  } catch (...) {
    receipts.clear();
  }
  for (const auto& receipt : receipts) {
    if (auto winner = winner_of(receipt)) seeds.offer(*winner);
  }
  std::vector<TofuPin> pins;
  try {
    pins = co_await run_blocking(&TofuStore::list_pins, state->tofu_store);
  } catch (...) {
    pins.clear();
  }
  // Newest first, so when few places are left the pins seen last get them; pins seen at the same
  // time keep the store's order.
  std::stable_sort(pins.begin(), pins.end(),
                   [](const TofuPin& a, const TofuPin& b) { return a.last_seen_at > b.last_seen_at; });
  for (const auto& pin : pins) seeds.offer(pin.authority);

  // Filled in the order the lookups finish and sorted afterwards.
  std::vector<std::pair<std::size_t, std::string>> resolved;
  {
    // Declared before the group, so the group is destroyed first and its tasks are gone before
    // this semaphore is.
    AsyncSemaphore permits(kParallelSeedLookups);
    TaskGroup<std::optional<std::pair<std::size_t, std::string>>> group(co_await asio::this_coro::executor);
    for (std::size_t i = 0; i < seeds.seeds().size(); ++i)
      group.spawn(resolve_seed(i, seeds.seeds()[i], permits));
    // Collects until the group has no more results. A lookup that throws costs only its own seed,
    // and the loop goes on with the rest.
    for (;;) {
      // Two levels of optional: an empty outer one means the group is finished, an empty inner one
      // means this seed was dropped.
      std::optional<std::optional<std::pair<std::size_t, std::string>>> next;
      try {
        next = co_await group.next();
      } catch (...) {
        continue;
      }
      if (!next) break;
      if (*next) resolved.push_back(std::move(**next));
    }
  }
  // Pairs compare by index first and each index occurs once, so this restores the seed order: (2,
  // c), (0, a) becomes a, c.
  std::sort(resolved.begin(), resolved.end());
  std::vector<std::string> known_hosts;
  for (auto& [index, host] : resolved) known_hosts.push_back(std::move(host));

  // The last use of previous; its hosts were offered as seeds above, so it can be moved.
  DiscoveryRequest request{std::move(known_hosts), std::move(previous), run_id, include_sweep};
  DiscoveryRunOutcome outcome = co_await state->services->run_discovery(app, std::move(request));
  // The online encrypted routes, then every pinned endpoint whose host took TCP in this run: a
  // changed certificate is reported at every run while it lasts, whatever the catalogue holds.
  std::vector<TlsTarget> targets = tls_targets(outcome.routes);
  add_answering_pin_targets(targets, pins, outcome.answering_hosts);
  auto tls_issues = co_await check_tls_targets(std::move(targets), state->tofu_store);
  if (!tls_issues.empty()) {
    for (auto& issue : tls_issues) outcome.progress.issues.push_back(std::move(issue));
    // The final text counts the notices the record now carries.
    outcome.progress.phase =
        discovery_done_phase(outcome.progress.issues.size(), outcome.progress.devices.size());
  }

  // Kept for the manual probe, which reports this number in place of a count of its own.
  state->last_hosts_scanned.exchange(outcome.progress.hosts_scanned);
  // Issues and devices are copied because the progress record is still sent below; the routes are
  // not needed again and are moved. The three stores are replaced one after another, not in one
  // step.
  co_await state->issues.replace(outcome.progress.issues);
  co_await state->routes.replace(std::move(outcome.routes));
  co_await state->devices.replace(outcome.progress.devices);
  // The answer is built from the record the event returned, so the page gets the same content both
  // ways.
  const DiscoveryProgress clean = emit_discovery_progress(app, outcome.progress);
  co_return discovery_progress_json(clean);
}

JsonAnswer probe_manual_target_cmd(AppHandle app, StatePtr state, std::string target) {
  auto pass = state->job_gate.try_enter();
  if (!pass) co_return fail(std::string(kBusyDevice));
  // Parsed once: the lookup and the host ladder take the parser's host.
  const std::string trimmed(trim_white_space(target));
  auto parsed = parse_device_target(trimmed);
  if (!parsed) co_return fail(std::move(parsed).error());
  // The addresses are not used further on. The lookup is here so that an unknown host answers with
  // its own failure text before any probe starts.
  auto resolved = co_await resolve_target_host(*parsed, kResolveTimeout);
  if (!resolved) co_return fail(std::move(resolved).error());
  // Taken only after the target has parsed and resolved, so a rejected target uses up no run id.
  const std::uint64_t run_id = state->next_run_id();

  // Lowercase only for comparing the scheme; the probes get the text as typed, since a URL path
  // may depend on case.
  const std::string lower = ascii_lowercase(trimmed);
  std::vector<DeviceRoute> found;
  // A scheme picks exactly one probe and a bare host goes to the ladder. A probe that fails is no
  // error here: found stays empty and the final text says that nothing responded.
  if (lower.starts_with("ipp://") || lower.starts_with("ipps://")) {
    auto probe = co_await probe_ipp_capabilities(trimmed, kCapabilityProbeTimeout);
    if (probe) {
      // Built from the URI the probe reports, not from the typed one.
      DeviceRoute route = manual_route(DeviceKind::Printer, ExecutionAdapter::Ipp, probe->uri);
      route.display_name = probe->display_name;
      route.make_and_model = probe->make_and_model;
      route.device_uuid = probe->uuid;
      route.proof_type = "IPP Get-Printer-Attributes";
      route.priority = kManualIppRoutePriority;
      route.print_caps = probe->caps;
      found.push_back(std::move(route));
    }
  } else if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("escl://")) {
    auto caps = co_await fetch_scanner_capabilities(trimmed, kCapabilityProbeTimeout);
    if (caps) {
      // The request gets the typed text, while the route is stored under what strip_escl_scheme
      // makes of it.
      DeviceRoute route = manual_route(DeviceKind::Scanner, ExecutionAdapter::Escl, strip_escl_scheme(trimmed));
      route.display_name = caps->make_and_model.value_or("Manual eSCL Scanner");
      route.make_and_model = caps->make_and_model;
      route.device_uuid = caps->uuid;
      route.proof_type = "eSCL ScannerCapabilities";
      route.priority = kManualEsclRoutePriority;
      route.scan_caps = *caps;
      found.push_back(std::move(route));
    }
  } else {
    // The ladder probes its own ports, whatever port the target names.
    HostCheckRequest request{parsed->host, kLadderConnectTimeout, kLadderProbeTimeout};
    found = co_await state->services->verify_host(std::move(request));
  }
  const std::size_t count = found.size();
  // found is passed as a copy because its routes are still needed: the loop below moves them into
  // the catalogue.
  auto tls_issues = co_await check_route_pins(found, state->tofu_store);

  std::vector<DeviceRoute> catalogue = co_await state->routes.snapshot();
  // A route with the same adapter and URI is replaced whole, in its old place, so checking one
  // address twice does not list it twice.
  for (auto& route : found) {
    const std::string key = route_key(route.adapter, route.uri);
    const auto same = std::find_if(catalogue.begin(), catalogue.end(), [&](const DeviceRoute& held) {
      return route_key(held.adapter, held.uri) == key;
    });
    if (same != catalogue.end()) {
      *same = std::move(route);
    } else {
      catalogue.push_back(std::move(route));
    }
  }
  auto merged = merge_routes({}, std::move(catalogue), kKeepStaleRoutes);
  // Must come before merged is moved into the state, and after the merge, so that devices and
  // routes show the same catalogue.
  auto devices = group_routes_into_devices(merged);
  co_await state->routes.replace(std::move(merged));
  co_await state->devices.replace(devices);
  std::vector<DiscoveryIssue> issues = co_await state->issues.snapshot();
  for (auto& issue : tls_issues) {
    // Notices are compared by summary, so repeating the check while a problem lasts does not pile
    // up copies of it. Earlier notices stay.
    const bool known = std::any_of(issues.begin(), issues.end(),
                                   [&](const DiscoveryIssue& held) { return held.summary == issue.summary; });
    if (!known) issues.push_back(std::move(issue));
  }
  co_await state->issues.replace(issues);
  DiscoveryProgress progress;
  progress.run_id = run_id;
  // The text is shown on the page, so user info typed into the address is taken out first.
  const std::string shown = redact_uri_userinfo(target);
  // Counts the routes of this check, not the catalogue: two routes give "Manual check found 2
  // route(s) at" and the address.
  progress.phase = count > 0 ? "Manual check found " + std::to_string(count) + " route(s) at " + shown
                             : "No printer or scanner responded at " + shown;
  progress.complete = true;
  progress.canceled = false;
  // Zero means that no discovery has left a count yet, and the one address just checked is then
  // reported as 1. This check does not store a count itself.
  const std::uint64_t scanned = state->last_hosts_scanned.load();
  progress.hosts_scanned = scanned == 0 ? 1 : scanned;
  progress.devices = std::move(devices);
  progress.issues = std::move(issues);
  const DiscoveryProgress clean = emit_discovery_progress(app, progress);
  co_return discovery_progress_json(clean);
}

}  // namespace tolv::desktop
