// The host verification ladder. The six port probes overlap; every later check runs after the
// one before it, so the protocol probes of one host never overlap.
#include "print_core/discovery/verify_host.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/ipp_client/candidates.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/guarded_connect.hpp"
#include "print_core/tofu/pin_lookup.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/time.hpp"

namespace tolv {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLanScan = "LAN Scan";
constexpr std::string_view kIppProof = "IPP Get-Printer-Attributes";
constexpr std::string_view kEsclProof = "eSCL ScannerCapabilities";
constexpr std::string_view kSnmpNote = "Verified via SNMP Printer-MIB.";

// The values index both kVerifyPorts and the array of open flags, so their order has to follow the
// port table.
enum PortIndex : std::size_t { kIpp = 0, kHttps = 1, kHttp = 2, kHttpAlt = 3, kRaw = 4, kLpd = 5 };

// What every route of the call shares.
DeviceRoute base_route(const std::string& host, std::uint16_t port, std::string uri,
                       const std::string& checked_at) {
  DeviceRoute route;
  // The id has to be derived while uri still holds its text, before the move below.
  route.id = normalize_device_uri(uri);
  route.uri = std::move(uri);
  route.host = host;
  route.port = port;
  route.source_label = std::string(kLanScan);
  route.execution_ready = true;
  route.stale_generations = 0;
  route.checked_at = checked_at;
  return route;
}

// Takes the probe by value and moves its fields into the route. The label given here replaces the
// "LAN Scan" set by base_route, which lets callers mark the plain and the 443 endpoint.
DeviceRoute ipp_route(IppPrinterProbe probe, std::string uri, const std::string& host, std::uint16_t port,
                      std::uint16_t priority, std::string_view source_label, const std::string& checked_at) {
  DeviceRoute route = base_route(host, port, std::move(uri), checked_at);
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::Ipp;
  route.families = {RouteFamily::AirPrint, RouteFamily::Mopria, RouteFamily::IppEverywhere};
  route.display_name = std::move(probe.display_name);
  route.make_and_model = std::move(probe.make_and_model);
  route.device_uuid = std::move(probe.uuid);
  route.source_label = std::string(source_label);
  route.proof_type = std::string(kIppProof);
  route.reachability = Reachability::OnlineNow;
  route.priority = priority;
  route.print_caps = std::move(probe.caps);
  return route;
}

DeviceRoute escl_route(ScanCaps caps, std::string uri, const std::string& host, std::uint16_t port,
                       std::uint16_t priority, const std::string& checked_at) {
  DeviceRoute route = base_route(host, port, std::move(uri), checked_at);
  route.kind = DeviceKind::Scanner;
  route.adapter = ExecutionAdapter::Escl;
  route.families = {RouteFamily::Escl, RouteFamily::AirScan, RouteFamily::Mopria};
  route.display_name = caps.make_and_model ? *caps.make_and_model : "Network Scanner (" + host + ")";
  route.make_and_model = caps.make_and_model;
  route.device_uuid = caps.uuid;
  route.proof_type = std::string(kEsclProof);
  route.reachability = Reachability::OnlineNow;
  route.priority = priority;
  // The capabilities are moved last, since the name, model and UUID above are copied out of them.
  route.scan_caps = std::move(caps);
  return route;
}

// An open port alone yields a route marked ConnectionOnly with a warning note; an SNMP reply
// raises it to OnlineNow and supplies name, model and serial number. uri_host is the form for
// URIs, host the plain one for the field and the display names.
DeviceRoute raw_route(const std::optional<SnmpPrinterInfo>& snmp, const std::string& uri_host,
                      const std::string& host, const std::string& checked_at) {
  DeviceRoute route = base_route(host, 9100, "socket://" + uri_host + ":9100", checked_at);
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::AppSocket;
  route.families = {RouteFamily::AppSocket};
  route.priority = 70;
  if (snmp) {
    // The printer's own description comes first, then the general system description, then a name
    // built from the host. Only the first of these is also used as make and model.
    route.display_name = snmp->device_descr ? *snmp->device_descr
                         : snmp->sys_descr  ? *snmp->sys_descr
                                            : "Network Printer (" + host + ")";
    route.make_and_model = snmp->device_descr;
    route.serial_number = snmp->serial_number;
    route.proof_type = "SNMP Printer-MIB + TCP 9100";
    route.reachability = Reachability::OnlineNow;
    route.notes.emplace_back(kSnmpNote);
    if (!snmp->languages.empty()) {
      std::string joined;
      for (const std::string& language : snmp->languages) {
        // The separator is empty for the first entry, so "PCL" and "PS" become "PCL, PS".
        joined += (joined.empty() ? "" : ", ") + language;
      }
      route.notes.push_back("PDLs: " + joined);
    }
  } else {
    route.display_name = "Unverified Raw Port (" + host + ":9100)";
    route.proof_type = "TCP 9100 reachability only";
    route.reachability = Reachability::ConnectionOnly;
    route.notes.emplace_back("Open port 9100 alone is not printer proof; standby fallback only.");
  }
  return route;
}

DeviceRoute lpd_route(const std::optional<SnmpPrinterInfo>& snmp, const std::string& uri_host,
                      const std::string& host, const std::string& checked_at) {
  // An open port reveals no queue name, so the queue is always "print".
  DeviceRoute route = base_route(host, 515, "lpd://" + uri_host + ":515/print", checked_at);
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::Lpd;
  route.families = {RouteFamily::Lpd};
  route.priority = 75;
  const std::string unverified_name = "Unverified LPD Port (" + host + ":515)";
  if (snmp) {
    route.display_name = snmp->device_descr ? *snmp->device_descr : unverified_name;
    route.make_and_model = snmp->device_descr;
    route.serial_number = snmp->serial_number;
    route.proof_type = "SNMP Printer-MIB + TCP 515";
    route.reachability = Reachability::OnlineNow;
  } else {
    route.display_name = unverified_name;
    route.proof_type = "TCP 515 reachability only";
    route.reachability = Reachability::ConnectionOnly;
  }
  return route;
}

// The six probes at once within the calling task; the open flags in port-table order.
Awaitable<std::array<bool, 6>> join_port_probes(const HostProbing& probing, const std::string& host,
                                                std::chrono::nanoseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The && operator runs the awaitables side by side and completes when all are done, so six
  // closed ports cost about one timeout instead of six. Results come back in operand order, which
  // ties each flag to its entry in kVerifyPorts.
  auto [a, b, c, d, e, f] = co_await (probing.port_open(host, kVerifyPorts[0], timeout) &&
                                      probing.port_open(host, kVerifyPorts[1], timeout) &&
                                      probing.port_open(host, kVerifyPorts[2], timeout) &&
                                      probing.port_open(host, kVerifyPorts[3], timeout) &&
                                      probing.port_open(host, kVerifyPorts[4], timeout) &&
                                      probing.port_open(host, kVerifyPorts[5], timeout));
  co_return std::array<bool, 6>{a, b, c, d, e, f};
}

}  // namespace

// Binds each step of the ladder to its real network or pin store function. verify_host_with
// reaches those only through this struct, so a caller can put in other functions and run the same
// ladder.
HostProbing default_host_probing() {
  HostProbing probing;
  probing.port_open = [](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
    return probe_connect_with_deadline(std::move(host), port, timeout);
  };
  probing.ipp_candidates = [](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
    return probe_ipp_candidates(std::move(host), port, timeout, true);
  };
  probing.ipp_capabilities = [](std::string uri, std::chrono::nanoseconds timeout) {
    return probe_ipp_capabilities(std::move(uri), timeout);
  };
  probing.scanner_capabilities = [](std::string base_url, std::chrono::nanoseconds timeout) {
    // The scanner request takes milliseconds, so the cast cuts off any finer part of the timeout.
    return fetch_scanner_capabilities(std::move(base_url),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  };
  probing.snmp_printer = [](std::string host, std::chrono::nanoseconds timeout) {
    return snmp_probe_printer(std::move(host), timeout);
  };
  probing.pin_state = [](std::string authority, std::optional<SteadyTime> deadline) {
    return find_registered_pin_off_io(std::move(authority), deadline);
  };
  return probing;
}

Awaitable<std::vector<DeviceRoute>> verify_host(std::string host, std::chrono::nanoseconds connect_timeout,
                                                std::chrono::nanoseconds probe_timeout) {
  co_return co_await verify_host_with(std::move(host), connect_timeout, probe_timeout,
                                      default_host_probing());
}

// Each stage narrows the next: open ports select the protocol probes, the answer on 631 decides
// about IPPS on 443, the HTTPS scanner result decides about plain HTTP, and the routes found so
// far help decide about SNMP. A refused host or one without open ports gives an empty list. The
// timeouts apply to single probes, so the whole call can take several times probe_timeout.
Awaitable<std::vector<DeviceRoute>> verify_host_with(std::string host,
                                                     std::chrono::nanoseconds connect_timeout,
                                                     std::chrono::nanoseconds probe_timeout,
                                                     HostProbing probing) {
  std::vector<DeviceRoute> routes;
  auto checked_host = verifiable_host(host);
  if (!checked_host) {
    co_return routes;
  }
  host = std::move(*checked_host);
  // Taken once, so all routes of this call carry the same time.
  const std::string checked_at = now_rfc3339();
  const std::string uri_host = bracket_host(host);

  const std::array<bool, 6> open = co_await join_port_probes(probing, host, connect_timeout);
  // With no port open, neither protocol probes, pin lookup nor SNMP are started.
  if (std::none_of(open.begin(), open.end(), [](bool flag) { return flag; })) {
    co_return routes;
  }

  // IPP on 631, IPPS first.
  bool ipps_on_631 = false;
  std::optional<std::string> ipps_path;
  if (open[kIpp]) {
    if (auto answer = co_await probing.ipp_candidates(host, 631, probe_timeout)) {
      ipps_on_631 = starts_with_ascii_ci(answer->uri, "ipps://");
      if (ipps_on_631) {
        if (const auto url = Url::parse(answer->uri); url && !url->path().empty()) {
          ipps_path = url->path();
        }
      }
      // Copied first, because the call below moves the whole answer, and the order in which its
      // arguments are evaluated is not fixed.
      std::string uri = answer->uri;
      routes.push_back(ipp_route(std::move(*answer), std::move(uri), host, 631, ipps_on_631 ? 14 : 18,
                                 kLanScan, checked_at));
    }
  }
  // The plain endpoint beside an IPPS one.
  if (ipps_on_631) {
    std::string uri = "ipp://" + uri_host + ":631" + ipps_path.value_or("/ipp/print");
    // This asks one exact URI instead of searching candidates, as the path is already settled. A
    // failure only means no plain route; the IPPS route stays.
    if (auto answer = co_await probing.ipp_capabilities(uri, probe_timeout)) {
      routes.push_back(
          ipp_route(std::move(*answer), std::move(uri), host, 631, 18, "LAN Scan (IPP)", checked_at));
    }
  }
  // IPPS on 443 only when 631 gave no IPPS endpoint.
  if (open[kHttps] && !ipps_on_631) {
    if (auto answer = co_await probing.ipp_candidates(host, 443, probe_timeout)) {
      std::string uri = answer->uri;
      routes.push_back(
          ipp_route(std::move(*answer), std::move(uri), host, 443, 16, "LAN Scan (IPPS/443)", checked_at));
    }
  }

  // eSCL: a host that is expected to speak TLS on 443 gets plain HTTP only beside a working
  // HTTPS endpoint, and a certificate mismatch keeps plain HTTP off altogether.
  // The lookup is file work off this thread, bounded like one protocol probe.
  const std::optional<bool> pinned =
      co_await probing.pin_state(format_authority(host, 443), deadline_after(probe_timeout));
  // When the lookup gives no answer, an open 443 counts as pinned, so doubt leads to the stricter
  // rule. With 443 closed, no answer counts as not pinned.
  const bool pinned_443 = pinned ? *pinned : open[kHttps];
  bool https_escl = false;
  bool https_trust_failure = false;
  if (open[kHttps]) {
    std::string uri = "https://" + uri_host + ":443/eSCL";
    auto caps = co_await probing.scanner_capabilities(uri, probe_timeout);
    if (caps) {
      https_escl = true;
      routes.push_back(escl_route(std::move(*caps), std::move(uri), host, 443, 17, checked_at));
    } else if (!caps.error().before_effect) {
      https_trust_failure = true;
    }
  }
  // With 443 pinned and HTTPS scanning working, plain HTTP is tried too; pinned but without a
  // working HTTPS endpoint, even because 443 is closed, it is not. Without a pin, plain HTTP is
  // tried unless HTTPS failed on trust.
  const bool plain_escl_allowed = !https_trust_failure && (!pinned_443 || https_escl);
  constexpr std::array<std::pair<PortIndex, std::uint16_t>, 2> kPlainEscl = {{{kHttp, 20}, {kHttpAlt, 21}}};
  // Both plain ports are tried, and a hit on the first does not end the loop, so a host can yield
  // a scanner route for each.
  for (const auto& [index, priority] : kPlainEscl) {
    if (!open[index] || !plain_escl_allowed) {
      continue;
    }
    const std::uint16_t port = kVerifyPorts[index];
    std::string uri = "http://" + uri_host + ":" + std::to_string(port) + "/eSCL";
    if (auto caps = co_await probing.scanner_capabilities(uri, probe_timeout)) {
      routes.push_back(escl_route(std::move(*caps), std::move(uri), host, port, priority, checked_at));
    }
  }

  // SNMP, only where an open raw port or a found route suggests a device.
  std::optional<SnmpPrinterInfo> snmp;
  // A host with only web ports open and no route found is not asked over SNMP. This runs after the
  // protocol probes because their routes are part of the condition and receive the reply.
  if (open[kRaw] || open[kLpd] || !routes.empty()) {
    snmp = co_await probing.snmp_printer(host, kSnmpLadderTimeout);
  }
  if (snmp) {
    for (DeviceRoute& route : routes) {
      // Fills a gap only; a serial number already on the route is kept.
      if (!route.serial_number) {
        route.serial_number = snmp->serial_number;
      }
      // Looks for any mention of SNMP, so a route that already tells of it does not get a second
      // note.
      const bool noted = std::any_of(route.notes.begin(), route.notes.end(), [](const std::string& note) {
        return note.find("SNMP") != std::string::npos;
      });
      if (!noted) {
        route.notes.emplace_back(kSnmpNote);
      }
    }
  }
  // The raw and LPD routes are appended after the loop above because their builders work the SNMP
  // reply in themselves. Coming last, they also follow the protocol routes in the result.
  if (open[kRaw]) {
    routes.push_back(raw_route(snmp, uri_host, host, checked_at));
  }
  if (open[kLpd]) {
    routes.push_back(lpd_route(snmp, uri_host, host, checked_at));
  }
  co_return routes;
}

}  // namespace tolv
