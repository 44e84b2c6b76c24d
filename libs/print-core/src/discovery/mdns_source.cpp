/*
 * Collects printers and scanners announced on the local network and turns those that pass a check
 * into device routes. browse_mdns_with first drains resolved services until the window closes or
 * the record limit is reached, then shuts the browser down and starts one check per distinct
 * service, with a semaphore bounding how many run together. resolve_mdns_service picks the check
 * by service type: IPP and eSCL services must answer a protocol request, while LPD and raw
 * services become standby routes from the announcement alone. A service whose check fails gives no
 * route and no issue.
 */
#include "print_core/discovery/mdns_source.hpp"

#include <memory>
#include <set>
#include <vector>

#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/pin_lookup.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/time.hpp"

namespace tolv {
namespace {

// These are compared with service_type as exact text, trailing dot included, so they must be
// spelled as the types handed to the browser.
constexpr std::string_view kIpp = "_ipp._tcp.local.";
constexpr std::string_view kIpps = "_ipps._tcp.local.";
constexpr std::string_view kUscan = "_uscan._tcp.local.";
constexpr std::string_view kUscans = "_uscans._tcp.local.";
constexpr std::string_view kScanner = "_scanner._tcp.local.";
constexpr std::string_view kLpd = "_printer._tcp.local.";
constexpr std::string_view kRaw = "_pdl-datastream._tcp.local.";

// The ports whose pins keep a plain service off: IPP's own and HTTPS, where printers serve IPPS
// too; HTTPS alone for scanners.
const std::vector<std::uint16_t> kIppPinPorts{631, 443};
const std::vector<std::uint16_t> kEsclPinPorts{443};

// Whether the registered store holds a pin for the host on any of `ports`; the lookups run on
// the blocking pool and wait for the store's lock until `deadline` at most.
Awaitable<bool> pinned_on_any(std::string host, std::vector<std::uint16_t> ports,
                              std::optional<SteadyTime> deadline) {
  for (const std::uint16_t port : ports) {
    const auto pinned = co_await find_registered_pin_off_io(format_authority(host, port), deadline);
    if (pinned.value_or(false)) co_return true;
  }
  co_return false;
}

// What is left of a check's budget after the pin lookups.
std::chrono::nanoseconds budget_left(std::chrono::nanoseconds budget,
                                     const std::optional<SteadyTime>& deadline) {
  // Without a deadline the full budget still applies to the request that follows.
  return deadline ? time_left(*deadline) : budget;
}

DeviceRoute base_route(const MdnsService& s, std::string uri, std::string checked_at) {
  DeviceRoute r;
  // The id is derived before the next line moves the URI away.
  r.id = normalize_device_uri(uri);
  r.uri = std::move(uri);
  r.host = s.host;
  r.port = s.port;
  r.source_uri = "mdns://" + s.instance_name;
  r.checked_at = std::move(checked_at);
  r.execution_ready = true;
  r.stale_generations = 0;
  return r;
}

std::string service_uri(std::string_view scheme, const MdnsService& s, std::string_view default_resource) {
  const std::string resource =
      s.resource_path.empty() ? std::string(default_resource) : "/" + s.resource_path;
  return std::string(scheme) + "://" + bracket_host(s.host) + ":" + std::to_string(s.port) + resource;
}

Awaitable<std::optional<DeviceRoute>> check_ipp(MdnsService s, std::chrono::nanoseconds budget,
                                                std::string checked_at) {
  // The clock starts before the pin lookups, so lookups and probe share one budget: if 1 s of 5 s
  // goes on the lookups, the probe gets about 4 s.
  const std::optional<SteadyTime> deadline = deadline_after(budget);
  const bool tls = s.service_type == kIpps;
  // Only the plain service has to ask for pins. A pin on the host ends the check before any
  // request is sent, so a printer known by its certificate is not also offered unencrypted.
  if (!tls) {
    if (co_await pinned_on_any(s.host, kIppPinPorts, deadline)) co_return std::nullopt;
  }
  std::string uri = service_uri(tls ? "ipps" : "ipp", s, "/ipp/print");
  auto probe = co_await probe_ipp_capabilities(uri, budget_left(budget, deadline));
  if (!probe) co_return std::nullopt;
  DeviceRoute r = base_route(s, std::move(uri), std::move(checked_at));
  r.kind = DeviceKind::Printer;
  r.adapter = ExecutionAdapter::Ipp;
  r.families = {RouteFamily::AirPrint, RouteFamily::Mopria, RouteFamily::IppEverywhere};
  r.display_name = probe->display_name;
  // What the device itself answers takes precedence over the TXT record, which only fills the gaps
  // here and for the UUID.
  r.make_and_model = probe->make_and_model ? probe->make_and_model : s.make_and_model;
  r.device_uuid = probe->uuid ? probe->uuid : s.device_uuid;
  r.source_label = "Bonjour / mDNS";
  r.proof_type = "IPP Get-Printer-Attributes";
  r.reachability = Reachability::OnlineNow;
  r.priority = tls ? 10 : 12;
  r.print_caps = std::move(probe->caps);
  co_return r;
}

Awaitable<std::optional<DeviceRoute>> check_escl(MdnsService s, std::chrono::nanoseconds budget,
                                                 std::string checked_at) {
  const std::optional<SteadyTime> deadline = deadline_after(budget);
  // "_scanner" services count as plain as well, so they go through the pin check and are asked
  // over HTTP.
  const bool tls = s.service_type == kUscans;
  if (!tls) {
    if (co_await pinned_on_any(s.host, kEsclPinPorts, deadline)) co_return std::nullopt;
  }
  std::string uri = service_uri(tls ? "https" : "http", s, "/eSCL");
  // The cast drops fractions of a millisecond, so a remainder below 1 ms becomes zero.
  auto caps = co_await fetch_scanner_capabilities(
      uri, std::chrono::duration_cast<std::chrono::milliseconds>(budget_left(budget, deadline)));
  if (!caps) co_return std::nullopt;
  DeviceRoute r = base_route(s, std::move(uri), std::move(checked_at));
  r.kind = DeviceKind::Scanner;
  r.adapter = ExecutionAdapter::Escl;
  r.families = {RouteFamily::Escl, RouteFamily::AirScan, RouteFamily::Mopria};
  // A model that is present but empty (an empty TXT "ty") names nothing: the fallback does.
  if (caps->make_and_model && !caps->make_and_model->empty()) {
    r.display_name = *caps->make_and_model;
  } else if (s.make_and_model && !s.make_and_model->empty()) {
    r.display_name = *s.make_and_model;
  } else {
    r.display_name = "Network Scanner (" + s.host + ")";
  }
  r.make_and_model = caps->make_and_model ? caps->make_and_model : s.make_and_model;
  r.device_uuid = caps->uuid ? caps->uuid : s.device_uuid;
  r.source_label = "Bonjour / mDNS";
  r.proof_type = "eSCL ScannerCapabilities";
  r.reachability = Reachability::OnlineNow;
  r.priority = tls ? 13 : 15;
  // Moved last, because the name, model and UUID above are read from the same object.
  r.scan_caps = std::move(*caps);
  co_return r;
}

// Nothing is sent to the device here, which is why reachability stays at ConnectionOnly and the
// proof names the DNS-SD type. For LPD the resource path serves as the queue name, with
// default_queue_name standing in when it is empty.
DeviceRoute standby_route(const MdnsService& s, std::string checked_at) {
  const bool lpd = s.service_type == kLpd;
  std::string uri = lpd ? "lpd://" + bracket_host(s.host) + ":" + std::to_string(s.port) + "/" +
                              (s.resource_path.empty() ? default_queue_name() : s.resource_path)
                        : "socket://" + bracket_host(s.host) + ":" + std::to_string(s.port);
  DeviceRoute r = base_route(s, std::move(uri), std::move(checked_at));
  r.kind = DeviceKind::Printer;
  r.adapter = lpd ? ExecutionAdapter::Lpd : ExecutionAdapter::AppSocket;
  r.families = {lpd ? RouteFamily::Lpd : RouteFamily::AppSocket};
  r.display_name = (lpd ? "LPD Queue (" : "JetDirect Port (") + s.host + ")";
  r.source_label = lpd ? "Bonjour / mDNS (LPD)" : "Bonjour / mDNS (Raw 9100)";
  r.proof_type = lpd ? "DNS-SD _printer._tcp" : "DNS-SD _pdl-datastream._tcp";
  r.reachability = Reachability::ConnectionOnly;
  r.priority = lpd ? 75 : 70;
  r.notes = {lpd ? "Standby LPD queue; final paper output not observable." : "Standby raw TCP 9100 port."};
  return r;
}

}  // namespace

std::string default_queue_name() { return "print"; }

// The timestamp is taken before the check starts, so it marks the beginning of the check and not
// its answer. A type outside the known seven gives no route.
Awaitable<std::optional<DeviceRoute>> resolve_mdns_service(MdnsService service,
                                                           std::chrono::nanoseconds budget) {
  std::string checked_at = now_rfc3339();
  const std::string_view type = service.service_type;
  if (type == kIpp || type == kIpps)
    co_return co_await check_ipp(std::move(service), budget, std::move(checked_at));
  if (type == kUscan || type == kUscans || type == kScanner) {
    co_return co_await check_escl(std::move(service), budget, std::move(checked_at));
  }
  if (type == kLpd || type == kRaw) co_return standby_route(service, std::move(checked_at));
  co_return std::nullopt;
}

Awaitable<std::optional<DeviceRoute>> resolve_mdns_service_task(MdnsService service,
                                                                std::chrono::nanoseconds budget,
                                                                AsyncSemaphore semaphore,
                                                                MdnsServiceCheck check) {
  // The permit lives until the coroutine ends and so covers the whole check. Time spent waiting
  // for it does not count against the budget, because the deadline is only set inside the check.
  AsyncSemaphore::Permit permit = co_await semaphore.acquire(1);
  auto route = co_await check(std::move(service), budget);
  co_return route;
}

Awaitable<MdnsBrowseResult> browse_mdns(std::chrono::nanoseconds window, std::chrono::nanoseconds budget) {
  MdnsBrowseOptions options;
  co_return co_await browse_mdns_with(window, budget, std::move(options));
}

Awaitable<MdnsBrowseResult> browse_mdns_with(std::chrono::nanoseconds window, std::chrono::nanoseconds budget,
                                             MdnsBrowseOptions options) {
  MdnsBrowseResult result;
  auto started = co_await MdnsBrowser::start(options.browser);
  // A failed start is reported as an issue beside an empty route list, so a caller can tell it
  // from a quiet network.
  if (!started) {
    result.issues.push_back(
        DiscoveryIssue{"mdns", "unavailable", "Bonjour/mDNS browser could not start on this host."});
    co_return result;
  }
  std::shared_ptr<MdnsBrowser> browser = std::move(*started);
  std::vector<std::size_t> streams;
  for (const std::string_view type : kMdnsServiceTypes) {
    if (auto stream = browser->browse(type)) streams.push_back(*stream);
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + window;
  std::vector<MdnsService> records;
  std::set<std::string> seen;
  while (std::chrono::steady_clock::now() < deadline && records.size() < kMdnsMaxRecords) {
    // Counts events over all streams of one pass, whatever their kind, so a flood of events that
    // resolve nothing also reaches the limit.
    std::size_t taken = 0;
    for (const std::size_t stream : streams) {
      while (taken < kMdnsEventsPerPass && records.size() < kMdnsMaxRecords) {
        auto event = browser->try_next(stream);
        if (!event) break;
        ++taken;
        if (event->kind != MdnsEvent::Kind::ServiceResolved) continue;
        auto record = mdns_service_from(event->resolved);
        // The order matters: the key is built and remembered only for a record that was accepted.
        if (!record || !seen.insert(mdns_service_key(*record)).second) continue;
        records.push_back(std::move(*record));
      }
    }
    // Pauses when the streams are drained, to avoid spinning, and when a pass hit its limit, to
    // give other work a turn. After a pass in between, the streams are read again at once.
    if (taken == 0 || taken >= kMdnsEventsPerPass) co_await sleep_for(kMdnsPassPause);
  }
  // The browser is stopped and awaited before the first check starts, so browsing and checking do
  // not overlap.
  browser->shutdown();
  co_await browser->join();

  MdnsServiceCheck check = options.check ? options.check : MdnsServiceCheck(&resolve_mdns_service);
  AsyncSemaphore semaphore(kMdnsCheckPermits);
  const Executor executor = co_await boost::asio::this_coro::executor;
  // One group per record keeps the results in the order the records were found, whichever check
  // finishes first, and confines an exception to its own record.
  std::vector<std::unique_ptr<TaskGroup<std::optional<DeviceRoute>>>> tasks;
  tasks.reserve(records.size());
  for (auto& record : records) {
    tasks.push_back(std::make_unique<TaskGroup<std::optional<DeviceRoute>>>(executor));
    tasks.back()->spawn(resolve_mdns_service_task(std::move(record), budget, semaphore, check));
  }
  for (auto& task : tasks) {
    try {
      // Two levels can be empty: the outer one when the group has no result to give, the inner one
      // when the check found no route.
      if (auto outcome = co_await task->next(); outcome && *outcome)
        result.routes.push_back(std::move(**outcome));
    } catch (...) {
      // A check that ended abnormally gives no route.
    }
  }
  co_return result;
}

}  // namespace tolv
