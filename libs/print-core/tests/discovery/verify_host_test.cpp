// The verification ladder over a scripted world: which checks run for which open ports and
// answers, and the routes they make.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/util/time.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// Builds a full IPP answer. The URI matters most: its scheme, port and path decide which route the
// ladder makes and whether it also tries a plain endpoint.
IppPrinterProbe printer_answer(std::string uri, std::string name = "Laser 9") {
  IppPrinterProbe probe;
  probe.uri = std::move(uri);
  probe.display_name = std::move(name);
  probe.make_and_model = "Maker Laser 9";
  probe.uuid = "0f8e2c3a-1111-2222-3333-444455556666";
  probe.caps.state = "idle";
  probe.caps.document_formats_supported = {"application/pdf"};
  return probe;
}

// Passing nullopt as the model gives a scanner that answers without naming itself, which makes the
// route fall back to a name built from the host.
ScanCaps scanner_answer(std::optional<std::string> model = "Maker Scan 3") {
  ScanCaps caps;
  caps.make_and_model = std::move(model);
  caps.uuid = "scanner-uuid";
  caps.sources = {"Platen"};
  return caps;
}

// before_effect separates the two kinds of failure the eSCL rules depend on: true stands for a
// silent endpoint, false for the certificate mismatch rows of the pin test.
ErrorRecord escl_failure(bool before_effect) {
  ErrorRecord error =
      error_record_new(ErrorKind::CapabilityOrPreflight, "Could not reach scanner over eSCL.", "");
  error.before_effect = before_effect;
  return error;
}

// What the scripted host answers, and every check the ladder made.
struct World {
  // Ports that accept a connection. A port left out is closed, whatever answers the maps below
  // hold for it.
  std::set<std::uint16_t> open;
  std::map<std::uint16_t, IppPrinterProbe> candidates;  // by port
  std::map<std::string, IppPrinterProbe> ipp;           // by URI
  std::map<std::string, Result<ScanCaps>> escl;         // by base URL
  std::optional<SnmpPrinterInfo> snmp;
  std::optional<bool> pin;  // nullopt: no trust store

  // Guards calls and hosts_seen, because probes may run on more than one runtime thread. The
  // scripted answers need no lock, as the probes only read them.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::string> hosts_seen;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  bool called(std::string_view prefix) {
    std::lock_guard lock(mutex);
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.starts_with(prefix); });
  }

  // The returned callbacks hold a pointer to this World, so it has to outlive the run that uses
  // them. Each callback records its call first and then answers from the scripted data without
  // touching a network.
  HostProbing probing() {
    HostProbing p;
    p.port_open = [this](std::string host, std::uint16_t port, std::chrono::nanoseconds) -> Awaitable<bool> {
      // record() takes the mutex itself, and std::mutex is not recursive, so this call has to stay
      // outside the locked block below.
      record("port " + std::to_string(port));
      {
        std::lock_guard lock(mutex);
        hosts_seen.push_back(host);
      }
      co_return open.contains(port);
    };
    p.ipp_candidates = [this](std::string, std::uint16_t port,
                              std::chrono::nanoseconds) -> Awaitable<std::optional<IppPrinterProbe>> {
      record("candidates " + std::to_string(port));
      const auto found = candidates.find(port);
      // A port without a scripted printer answers nullopt, meaning the port is open but nothing
      // there speaks IPP.
      co_return found == candidates.end() ? std::nullopt : std::optional(found->second);
    };
    p.ipp_capabilities = [this](std::string uri,
                                std::chrono::nanoseconds) -> Awaitable<Result<IppPrinterProbe>> {
      record("ipp " + uri);
      const auto found = ipp.find(uri);
      if (found == ipp.end()) {
        // A URI that is not scripted counts as unreachable, so a test gets a plain IPP route only
        // by listing that exact URI.
        co_return error_record_new(ErrorKind::ConnectOrTls, "Could not reach printer.", "");
      }
      co_return found->second;
    };
    p.scanner_capabilities = [this](std::string url,
                                    std::chrono::nanoseconds) -> Awaitable<Result<ScanCaps>> {
      record("escl " + url);
      const auto found = escl.find(url);
      if (found == escl.end()) {
        // An unlisted scanner URL fails before effect, like a silent host. A mismatch has to be
        // scripted as an entry with before_effect false.
        co_return escl_failure(true);
      }
      co_return found->second;
    };
    p.snmp_printer = [this](std::string,
                            std::chrono::nanoseconds timeout) -> Awaitable<std::optional<SnmpPrinterInfo>> {
      // The timeout goes into the call text in milliseconds, so a test can assert the budget with
      // "snmp 500".
      record("snmp " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
      co_return snmp;
    };
    // The deadline is ignored. The authority is recorded with its port, which lets tests check
    // that the pin is looked up for 443 and that IPv6 is bracketed.
    p.pin_state = [this](std::string authority, std::optional<SteadyTime>) -> Awaitable<std::optional<bool>> {
      record("pin " + authority);
      co_return pin;
    };
    return p;
  }
};

class VerifyHost : public ::testing::Test {
 protected:
  // Runs the whole ladder and blocks until it is done, which keeps the World reference valid for
  // the callbacks. The SNMP time is not one of the two passed here; it shows up as 500 ms in the
  // recorded calls.
  std::vector<DeviceRoute> verify(World& world, std::string host = "10.0.0.5") {
    return runtime_.block_on(verify_host_with(std::move(host), 350ms, 1800ms, world.probing()));
  }
  Runtime runtime_{RuntimeOptions{2, 2}};
};

std::vector<std::string> uris(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& route : routes) {
    out.push_back(route.uri);
  }
  return out;
}

TEST_F(VerifyHost, NoOpenPortGivesNothingAndNoSnmp) {
  World world;
  EXPECT_TRUE(verify(world).empty());
  // Counting all calls shows that closed ports lead to no pin lookup, IPP, eSCL or SNMP request.
  EXPECT_EQ(world.calls.size(), 6U);  // the six port probes only
  EXPECT_FALSE(world.called("snmp"));

  World only_ipp;
  // An open port alone is not enough for SNMP: 631 answers no IPP here, no route is made, and the
  // ladder stops without asking.
  only_ipp.open = {631};
  EXPECT_TRUE(verify(only_ipp).empty());
  EXPECT_TRUE(only_ipp.called("candidates 631"));
  EXPECT_FALSE(only_ipp.called("snmp"));
}

TEST_F(VerifyHost, IppsOn631WithThePlainEndpointBesideIt) {
  World world;
  world.open = {631, 443};
  // The odd path "/ipp/print/print" shows that the plain probe reuses the path the printer
  // reported and changes only the scheme.
  world.candidates[631] = printer_answer("ipps://10.0.0.5:631/ipp/print/print");
  world.ipp["ipp://10.0.0.5:631/ipp/print/print"] = printer_answer("ipp://10.0.0.5:631/ipp/print/print");
  const auto routes = verify(world);
  ASSERT_EQ(routes.size(), 2U);
  EXPECT_FALSE(world.called("candidates 443"));  // 443 is not asked for IPP beside IPPS on 631
  const DeviceRoute& ipps = routes[0];
  EXPECT_EQ(ipps.uri, "ipps://10.0.0.5:631/ipp/print/print");
  // The id drops 631 as the default IPPS port, while the URI above keeps it.
  EXPECT_EQ(ipps.id, "ipps://10.0.0.5/ipp/print/print");
  // Lower numbers are preferred: IPPS on 631 gets 14, IPPS on 443 gets 16 and plain IPP gets 18.
  EXPECT_EQ(ipps.priority, 14);
  EXPECT_EQ(ipps.port, 631);
  EXPECT_EQ(ipps.source_label, "LAN Scan");
  EXPECT_EQ(ipps.proof_type, "IPP Get-Printer-Attributes");
  EXPECT_EQ(ipps.kind, DeviceKind::Printer);
  EXPECT_EQ(ipps.adapter, ExecutionAdapter::Ipp);
  EXPECT_EQ(ipps.families, (std::vector<RouteFamily>{RouteFamily::AirPrint, RouteFamily::Mopria,
                                                     RouteFamily::IppEverywhere}));
  EXPECT_EQ(ipps.display_name, "Laser 9");
  EXPECT_EQ(ipps.make_and_model, "Maker Laser 9");
  EXPECT_EQ(ipps.device_uuid, "0f8e2c3a-1111-2222-3333-444455556666");
  ASSERT_TRUE(ipps.print_caps);
  EXPECT_EQ(ipps.print_caps->document_formats_supported, std::vector<std::string>{"application/pdf"});
  EXPECT_FALSE(ipps.scan_caps);
  EXPECT_EQ(ipps.reachability, Reachability::OnlineNow);
  EXPECT_TRUE(ipps.execution_ready);
  EXPECT_EQ(ipps.host, "10.0.0.5");
  // No SNMP answer is scripted, so the serial number stays empty as well.
  EXPECT_FALSE(ipps.backend_token || ipps.mac_address || ipps.source_uri || ipps.serial_number);
  EXPECT_TRUE(ipps.notes.empty());
  const DeviceRoute& plain = routes[1];
  EXPECT_EQ(plain.uri, "ipp://10.0.0.5:631/ipp/print/print");
  EXPECT_EQ(plain.priority, 18);
  EXPECT_EQ(plain.source_label, "LAN Scan (IPP)");
  // Every route of one call carries one time, as RFC 3339.
  EXPECT_EQ(ipps.checked_at, plain.checked_at);
  EXPECT_TRUE(parse_rfc3339(ipps.checked_at));
  // The ladder found routes, so SNMP was asked with its own 500 ms.
  EXPECT_TRUE(world.called("snmp 500"));
}

TEST_F(VerifyHost, PlainIppOn631AndIppsOn443) {
  World world;
  world.open = {631, 443};
  // With a plain endpoint on 631 the ladder does go on to ask 443 for IPP, unlike the case where
  // 631 already offers IPPS.
  world.candidates[631] = printer_answer("ipp://10.0.0.5:631/ipp/print");
  world.candidates[443] = printer_answer("ipps://10.0.0.5:443/ipp/print");
  const auto routes = verify(world);
  ASSERT_EQ(routes.size(), 2U);
  EXPECT_EQ(routes[0].priority, 18);
  EXPECT_EQ(routes[0].source_label, "LAN Scan");
  EXPECT_EQ(routes[1].uri, "ipps://10.0.0.5:443/ipp/print");
  EXPECT_EQ(routes[1].priority, 16);
  EXPECT_EQ(routes[1].port, 443);
  EXPECT_EQ(routes[1].source_label, "LAN Scan (IPPS/443)");
  // The space after "ipp" limits the match to direct capability requests.
  EXPECT_FALSE(world.called("ipp "));  // no plain probe beside a plain endpoint
}

TEST_F(VerifyHost, AnIppsEndpointWithoutPathGetsThePlainProbeOnIppPrint) {
  World world;
  world.open = {631};
  // Covers two things at once: the upper-case scheme is still recognised as IPPS, and the missing
  // path becomes /ipp/print for the plain probe.
  world.candidates[631] = printer_answer("IPPS://10.0.0.5:631");
  verify(world);
  EXPECT_TRUE(world.called("ipp ipp://10.0.0.5:631/ipp/print"));
}

// Plain HTTP is allowed by these rules. A mismatch on HTTPS blocks it in every row. With a pin,
// HTTPS has to answer first, so a closed 443 blocks it too. Without a pin, a silent HTTPS endpoint
// does not block it. With no trust store, plain HTTP needs either an HTTPS answer or a closed 443.
TEST_F(VerifyHost, PlainEsclDependsOnThePinAndTheHttpsCheck) {
  struct Case {
    const char* name;
    std::set<std::uint16_t> open;
    std::optional<bool> pin;
    std::optional<Result<ScanCaps>> https;  // nullopt: fails before effect
    bool plain_checked;
  };
  const std::vector<Case> cases = {
      {"pin and https silent", {443, 80, 8080}, true, std::nullopt, false},
      {"pin and https answers", {443, 80, 8080}, true, scanner_answer(), true},
      {"no pin and https silent", {443, 80, 8080}, false, std::nullopt, true},
      {"mismatch without pin", {443, 80, 8080}, false, escl_failure(false), false},
      {"mismatch with pin", {443, 80, 8080}, true, escl_failure(false), false},
      {"pin but 443 closed", {80, 8080}, true, std::nullopt, false},
      {"no store, 443 open and silent", {443, 80, 8080}, std::nullopt, std::nullopt, false},
      {"no store, 443 open and answering", {443, 80, 8080}, std::nullopt, scanner_answer(), true},
      {"no store, 443 closed", {80, 8080}, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    World world;
    world.open = c.open;
    world.pin = c.pin;
    // Leaving the entry out makes the World answer with a failure before effect, which is the
    // silent case of the table.
    if (c.https) {
      world.escl.emplace("https://10.0.0.5:443/eSCL", *c.https);
    }
    verify(world);
    // The pin is looked up under port 443 even in the rows where 443 is closed, since the plain
    // ports depend on it too.
    EXPECT_TRUE(world.called("pin 10.0.0.5:443")) << c.name;
    // HTTPS is tried exactly when 443 is open, whatever the pin says.
    EXPECT_EQ(world.called("escl https://"), c.open.contains(443)) << c.name;
    EXPECT_EQ(world.called("escl http://10.0.0.5:80/eSCL"), c.plain_checked) << c.name;
    EXPECT_EQ(world.called("escl http://10.0.0.5:8080/eSCL"), c.plain_checked) << c.name;
  }
}

TEST_F(VerifyHost, EsclRoutesInLadderOrder) {
  World world;
  world.open = {443, 80, 8080};
  // With no pin the plain ports may be checked, so all three endpoints can yield a route.
  world.pin = false;
  world.escl.emplace("https://10.0.0.5:443/eSCL", scanner_answer());
  world.escl.emplace("http://10.0.0.5:80/eSCL", scanner_answer(std::nullopt));
  world.escl.emplace("http://10.0.0.5:8080/eSCL", scanner_answer());
  const auto routes = verify(world);
  // The order is fixed as 443, 80, 8080 and matches the rising priority numbers 17, 20 and 21.
  EXPECT_EQ(uris(routes), (std::vector<std::string>{"https://10.0.0.5:443/eSCL", "http://10.0.0.5:80/eSCL",
                                                    "http://10.0.0.5:8080/eSCL"}));
  ASSERT_EQ(routes.size(), 3U);
  EXPECT_EQ(routes[0].priority, 17);
  EXPECT_EQ(routes[1].priority, 20);
  EXPECT_EQ(routes[2].priority, 21);
  // The port-80 route keeps the port in its URI; its id drops the default port.
  EXPECT_EQ(routes[1].id, "http://10.0.0.5/eSCL");
  // This scanner gave no model, so the name is built from the host; the route on 443 uses the
  // model instead.
  EXPECT_EQ(routes[1].display_name, "Network Scanner (10.0.0.5)");
  EXPECT_EQ(routes[0].display_name, "Maker Scan 3");
  EXPECT_EQ(routes[0].kind, DeviceKind::Scanner);
  EXPECT_EQ(routes[0].adapter, ExecutionAdapter::Escl);
  EXPECT_EQ(routes[0].families,
            (std::vector<RouteFamily>{RouteFamily::Escl, RouteFamily::AirScan, RouteFamily::Mopria}));
  EXPECT_EQ(routes[0].device_uuid, "scanner-uuid");
  EXPECT_EQ(routes[0].proof_type, "eSCL ScannerCapabilities");
  ASSERT_TRUE(routes[0].scan_caps);
  EXPECT_FALSE(routes[0].print_caps);
}

TEST_F(VerifyHost, RawPortsWithAndWithoutSnmpProof) {
  World standby;
  // SNMP is scripted as silent, so the open port is all the evidence there is and the route stays
  // ConnectionOnly. The raw route itself is still enough for SNMP to be asked.
  standby.open = {9100};
  const auto raw = verify(standby);
  ASSERT_EQ(raw.size(), 1U);
  EXPECT_EQ(raw[0].uri, "socket://10.0.0.5:9100");
  EXPECT_EQ(raw[0].display_name, "Unverified Raw Port (10.0.0.5:9100)");
  EXPECT_EQ(raw[0].proof_type, "TCP 9100 reachability only");
  EXPECT_EQ(raw[0].reachability, Reachability::ConnectionOnly);
  EXPECT_EQ(raw[0].priority, 70);
  EXPECT_EQ(raw[0].notes,
            std::vector<std::string>{"Open port 9100 alone is not printer proof; standby fallback only."});
  EXPECT_TRUE(standby.called("snmp 500"));

  World bare;  // a printer answer with neither description and no languages
  bare.open = {9100, 515};
  // The answer carries a serial number but no description or language. It still counts as proof
  // and lifts both routes to OnlineNow.
  bare.snmp = SnmpPrinterInfo{};
  bare.snmp->serial_number = "SN-1";
  const auto proved = verify(bare);
  ASSERT_EQ(proved.size(), 2U);
  // Without a description the raw route gets a generic name with the host, whereas the LPD route
  // below keeps its "Unverified" name and shows the proof only in proof_type and reachability.
  EXPECT_EQ(proved[0].display_name, "Network Printer (10.0.0.5)");
  EXPECT_EQ(proved[0].reachability, Reachability::OnlineNow);
  EXPECT_EQ(proved[0].proof_type, "SNMP Printer-MIB + TCP 9100");
  EXPECT_EQ(proved[0].notes, std::vector<std::string>{"Verified via SNMP Printer-MIB."});
  EXPECT_EQ(proved[0].serial_number, "SN-1");
  EXPECT_EQ(proved[1].uri, "lpd://10.0.0.5:515/print");
  // The id drops 515 as the default LPD port, in the same way as the IPP and HTTP ids.
  EXPECT_EQ(proved[1].id, "lpd://10.0.0.5/print");
  EXPECT_EQ(proved[1].display_name, "Unverified LPD Port (10.0.0.5:515)");
  EXPECT_EQ(proved[1].proof_type, "SNMP Printer-MIB + TCP 515");
  EXPECT_EQ(proved[1].reachability, Reachability::OnlineNow);
  EXPECT_EQ(proved[1].serial_number, "SN-1");
  EXPECT_EQ(proved[1].priority, 75);
  EXPECT_TRUE(proved[1].notes.empty());

  World described;
  described.open = {9100, 515};
  described.snmp =
      SnmpPrinterInfo{{"PCL", "PostScript"}, "Laser 9 Device", "Laser 9 System", std::nullopt, true};
  const auto named = verify(described);
  ASSERT_EQ(named.size(), 2U);
  EXPECT_EQ(named[0].display_name, "Laser 9 Device");
  EXPECT_EQ(named[0].make_and_model, "Laser 9 Device");
  // The languages are joined into a second note, which is absent when the list is empty.
  EXPECT_EQ(named[0].notes,
            (std::vector<std::string>{"Verified via SNMP Printer-MIB.", "PDLs: PCL, PostScript"}));
  EXPECT_EQ(named[1].display_name, "Laser 9 Device");
  // The device description comes first; once it is gone, the system description becomes the name.
  described.snmp->device_descr.reset();
  EXPECT_EQ(verify(described)[0].display_name, "Laser 9 System");

  World lpd_only;
  lpd_only.open = {515};
  const auto lpd = verify(lpd_only);
  ASSERT_EQ(lpd.size(), 1U);
  EXPECT_EQ(lpd[0].proof_type, "TCP 515 reachability only");
  EXPECT_EQ(lpd[0].reachability, Reachability::ConnectionOnly);
  EXPECT_EQ(lpd[0].display_name, "Unverified LPD Port (10.0.0.5:515)");
}

TEST_F(VerifyHost, SnmpProofMarksTheRoutesFoundBefore) {
  World world;
  // 443 is closed and no trust store is scripted, so the plain eSCL check on 8080 is allowed to
  // run.
  world.open = {631, 8080, 9100};
  world.candidates[631] = printer_answer("ipp://10.0.0.5:631/ipp/print");
  world.escl.emplace("http://10.0.0.5:8080/eSCL", scanner_answer());
  world.snmp = SnmpPrinterInfo{{}, std::nullopt, std::nullopt, "SER-9", true};
  const auto routes = verify(world);
  ASSERT_EQ(routes.size(), 3U);
  // SNMP is asked after the IPP and eSCL routes exist, so its serial number and note have to be
  // added to them afterwards and not just to the raw route.
  for (const DeviceRoute& route : routes) {
    EXPECT_EQ(route.serial_number, "SER-9") << route.uri;
    EXPECT_EQ(route.notes.front(), "Verified via SNMP Printer-MIB.") << route.uri;
  }
  EXPECT_EQ(routes[1].kind, DeviceKind::Scanner);
  EXPECT_EQ(routes[1].notes.size(), 1U);
}

TEST_F(VerifyHost, Ipv6LiteralsAreBracketedInUrisOnly) {
  // Both spellings have to give the same URIs with a single pair of brackets, while host and
  // display name keep the spelling that was passed in.
  for (const char* host : {"fd00::5", "[fd00::5]"}) {
    World world;
    world.open = {443, 9100};
    world.pin = false;
    world.escl.emplace("https://[fd00::5]:443/eSCL", scanner_answer(std::nullopt));
    const auto routes = verify(world, host);
    ASSERT_EQ(routes.size(), 2U) << host;
    EXPECT_EQ(routes[0].uri, "https://[fd00::5]:443/eSCL");
    EXPECT_EQ(routes[0].display_name, std::string("Network Scanner (") + host + ")");
    EXPECT_EQ(routes[1].uri, "socket://[fd00::5]:9100");
    EXPECT_EQ(routes[1].display_name, std::string("Unverified Raw Port (") + host + ":9100)");
    EXPECT_EQ(routes[1].host, host);
    // The pin lookup uses the bracketed form for both spellings, so they share one authority.
    EXPECT_TRUE(world.called("pin [fd00::5]:443"));
  }
}

// A name outside ASCII is probed in its ASCII form, an address written with one trailing dot
// as the address.
TEST_F(VerifyHost, HostTextsAreProbedInTheirNormalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5.", "10.0.0.5"},
      {" drucker-b\xC3\xBCro.local ", "xn--drucker-bro-1hb.local"},
  };
  for (const auto& [text, host] : cases) {
    World world;
    world.open = {9100};
    const auto routes = verify(world, text);
    ASSERT_EQ(routes.size(), 1U) << text;
    EXPECT_EQ(routes[0].uri, "socket://" + host + ":9100");
    EXPECT_EQ(routes[0].host, host);
    // One entry per probed port, each already in normal form, shows that the conversion happens
    // before the first probe and holds for every port.
    EXPECT_EQ(world.hosts_seen, std::vector<std::string>(kVerifyPorts.size(), host));
  }
}

TEST_F(VerifyHost, RefusedHostTextsAreNeverProbed) {
  // The text with a zero byte is built with an explicit length of 10; from a plain literal it
  // would end at that byte and become the valid address 10.0.0.5.
  for (const std::string& host :
       {std::string("http://10.0.0.5/"), std::string("10.0.0.5:9100"), std::string("10.0.0.5 x"),
        std::string("10.0.0.5\0x", 10), std::string(300, 'a')}) {
    World world;
    // All six ports are open, so an empty result can only come from refusing the text and not from
    // a closed host.
    world.open = {631, 443, 80, 8080, 9100, 515};
    EXPECT_TRUE(verify(world, host).empty());
    // Not even a port probe may run, which makes this stricter than checking for an empty route
    // list.
    EXPECT_TRUE(world.calls.empty()) << host;
  }
}

}  // namespace
}  // namespace tolv
