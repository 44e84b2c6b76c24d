// The mDNS browser and source against avahi-daemon in lab hosts, with real TXT records.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "escl_fixture.hpp"
#include "print_core/discovery/mdns_source.hpp"
#include "print_core/net/runtime.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_trust.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using tolv_test::AvahiService;

// Each test builds a lab network, lets avahi-daemon in a lab host announce services, runs one
// timed browse through the runtime and compares the routes that come back. What is announced and
// what really listens are set up apart from each other, so a test can announce a service with
// nothing behind it and see that no route comes of it. The peers and announcements have to be up
// before the browse, because each test browses once and does not retry. Ports of the scripted
// scanners are read back from the fixtures, while the other services use fixed ports on fixed lab
// addresses.
const std::string kUuid = "6a2f0c4e-91d3-4b7a-8e11-3c5d2f9a0b17";

// One device under four service types with the same instance name. The details differ on purpose
// of the checks below: the UUID comes as an upper-case URN, in bare lower case or not at all, and
// the eSCL path "rs=/eSCL" has a leading slash that the service key drops.
std::vector<AvahiService> mfp_services() {
  return {
      {"Lab MFP 7000",
       "_ipp._tcp",
       631,
       {"txtvers=1", "qtotal=1", "rp=ipp/print", "ty=Lab MFP 7000", "product=(Lab MFP 7000)",
        "pdl=application/pdf,image/urf,image/pwg-raster",
        "UUID=urn:uuid:6A2F0C4E-91D3-4B7A-8E11-3C5D2F9A0B17", "adminurl=http://10.231.0.11/",
        "note=Lab bench", "Color=T", "Duplex=T", "URF=W8,SRGB24,CP1,RS300-600", "kind=document",
        "PaperMax=legal-A4"}},
      {"Lab MFP 7000",
       "_uscan._tcp",
       80,
       {"txtvers=1", "vers=2.63", "rs=/eSCL", "ty=Lab MFP 7000", "UUID=6a2f0c4e-91d3-4b7a-8e11-3c5d2f9a0b17",
        "is=platen,adf", "cs=color,grayscale,binary", "duplex=T"}},
      {"Lab MFP 7000",
       "_printer._tcp",
       515,
       {"txtvers=1", "rp=auto", "ty=Lab MFP 7000", "product=(Lab MFP 7000)"}},
      {"Lab MFP 7000", "_pdl-datastream._tcp", 9100, {"txtvers=1", "ty=Lab MFP 7000", "UUID=" + kUuid}},
  };
}

// An mDNS socket of another program on the same machine (avahi-daemon binds this way).
int bind_neighbour_socket() {
  // On success the caller owns the descriptor and must close it; -1 means that the port could not
  // be bound.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Both options have to be set before bind, since they decide whether this socket can share its
  // port with others.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // The zeroed address is INADDR_ANY, so the socket takes port 5353 on all IPv4 addresses of the
  // client's namespace.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(5353);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? fd : -1;
}

TEST(MdnsBrowseLab, RecordsFromRealAnnouncementsAndTheirRoutes) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  auto& ghost = net.add_host("ghost-printer", "10.231.0.12");
  tolv_test::TempDir dir("tolv-mdns-lab");
  std::string error;
  tolv_test::IppEvePrinterOptions printer_options;
  printer_options.name = "Lab MFP 7000";
  printer_options.port = 631;
  printer_options.host = &mfp;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "printer", printer_options, error);
  ASSERT_TRUE(printer) << error;
  const auto mfp_mdns = tolv_test::start_avahi(mfp, mfp_services());
  ASSERT_TRUE(mfp_mdns.error.empty()) << mfp_mdns.error;
  // No printer is started on this host, so its IPP announcement is found and checked but cannot
  // turn into a route.
  const auto ghost_mdns =
      tolv_test::start_avahi(ghost, {{"Ghost Printer", "_ipp._tcp", 631, {"rp=ipp/print"}}});
  ASSERT_TRUE(ghost_mdns.error.empty()) << ghost_mdns.error;
  // Bound before the browse and held until it is over, so the browser has to share port 5353 the
  // whole time.
  const int neighbour = bind_neighbour_socket();
  ASSERT_GE(neighbour, 0);

  std::mutex mutex;
  std::vector<MdnsService> checked;
  MdnsBrowseOptions options;
  // Records each service and then hands it to the real resolver, so the routes are still genuine.
  // The service is copied into the list before it is moved on, and the lock ends before resolving
  // starts, so a slow check does not hold up the others.
  options.check = [&](MdnsService service, std::chrono::nanoseconds budget) {
    {
      std::lock_guard lock(mutex);
      checked.push_back(service);
    }
    return resolve_mdns_service(std::move(service), budget);
  };
  Runtime runtime;
  const auto started = std::chrono::steady_clock::now();
  const auto result = runtime.block_on(browse_mdns_with(3s, 2s, options));
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(neighbour);
  EXPECT_TRUE(result.issues.empty());
  // The browse uses its full 3 s window although the services are announced early; the upper limit
  // leaves time for the checks.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 20s);

  // Services arrive in no fixed order. Sorted by key, "_ipp" comes before "_pdl", "_printer" and
  // "_uscan", and address .11 before .12, which the fixed indexes below rely on.
  std::sort(checked.begin(), checked.end(), [](const MdnsService& a, const MdnsService& b) {
    return mdns_service_key(a) < mdns_service_key(b);
  });
  // Four services from the MFP and one from the ghost. This has to be an ASSERT, because the lines
  // below index up to checked[4].
  ASSERT_EQ(checked.size(), 5u) << ::testing::PrintToString(checked.size());
  const MdnsService& ipp = checked[0];
  // A key is the type, then address and port, then the resource path, split by "|". The raw port
  // has no path, so its key ends in "|".
  EXPECT_EQ(mdns_service_key(ipp), "_ipp._tcp.local.|10.231.0.11:631|ipp/print");
  EXPECT_EQ(ipp.instance_name, "Lab MFP 7000._ipp._tcp.local");
  EXPECT_EQ(ipp.make_and_model, "Lab MFP 7000");
  // The announced "urn:uuid:6A2F0C4E-..." is reduced to the bare lower-case form.
  EXPECT_EQ(ipp.device_uuid, kUuid);
  EXPECT_EQ(mdns_service_key(checked[1]), "_ipp._tcp.local.|10.231.0.12:631|ipp/print");
  EXPECT_EQ(mdns_service_key(checked[2]), "_pdl-datastream._tcp.local.|10.231.0.11:9100|");
  EXPECT_EQ(mdns_service_key(checked[3]), "_printer._tcp.local.|10.231.0.11:515|auto");
  EXPECT_EQ(mdns_service_key(checked[4]), "_uscan._tcp.local.|10.231.0.11:80|eSCL");

  // The IPP service answers its capability check; nothing listens for eSCL on the MFP or for
  // IPP on the ghost, so those give no route; LPD and raw are standby routes from the TXT alone.
  std::vector<std::string> uris;
  for (const auto& r : result.routes) uris.push_back(r.uri);
  std::sort(uris.begin(), uris.end());
  EXPECT_EQ(uris, (std::vector<std::string>{"ipp://10.231.0.11:631/ipp/print", "lpd://10.231.0.11:515/auto",
                                            "socket://10.231.0.11:9100"}));
  for (const auto& r : result.routes) {
    // rfind with position 0 can only match at the very start, so this is a prefix test. A missing
    // source URI becomes an empty string, which gives npos and fails.
    EXPECT_EQ(r.source_uri.value_or("").rfind("mdns://Lab MFP 7000._", 0), 0u) << r.uri;
    if (r.adapter == ExecutionAdapter::Ipp) {
      EXPECT_EQ(r.priority, 12);
      EXPECT_EQ(r.reachability, Reachability::OnlineNow);
      EXPECT_EQ(r.proof_type, "IPP Get-Printer-Attributes");
      EXPECT_TRUE(r.print_caps.has_value());
    } else {
      EXPECT_EQ(r.reachability, Reachability::ConnectionOnly);
      // The TXT records did name a model, and the raw one a UUID as well, but a route known from
      // the TXT alone does not pass them on.
      EXPECT_FALSE(r.make_and_model);
      EXPECT_FALSE(r.device_uuid);
      EXPECT_EQ(r.notes.size(), 1u);
    }
  }
}

// The same announcements over IPv6 alone: the browser's IPv6 socket on ff02::fb.
TEST(MdnsBrowseLab, OverIpv6Only) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  tolv_test::AvahiOptions avahi_options;
  avahi_options.ipv6 = true;
  const auto mdns = tolv_test::start_avahi(
      mfp, {{"Lab MFP 7000", "_pdl-datastream._tcp", 9100, {"ty=Lab MFP 7000"}}}, avahi_options);
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  MdnsBrowseOptions options;
  // avahi still has its IPv4 side, so switching IPv4 off in the browser is what makes sure that a
  // route can only come from the IPv6 socket.
  options.browser.ipv4 = false;
  Runtime runtime;
  const auto result = runtime.block_on(browse_mdns_with(3s, 2s, options));
  EXPECT_TRUE(result.issues.empty());
  ASSERT_EQ(result.routes.size(), 1u);
  // Over IPv6 the responder gives the host's unique-local address only.
  ASSERT_FALSE(mfp.address6().empty());
  // The address needs brackets in the URI to keep its colons apart from the port; the host and
  // display name carry it bare.
  EXPECT_EQ(result.routes[0].uri, "socket://[" + mfp.address6() + "]:9100");
  EXPECT_EQ(result.routes[0].host, mfp.address6());
  EXPECT_EQ(result.routes[0].display_name, "JetDirect Port (" + mfp.address6() + ")");
}

// Builds an avahi service file by joining strings. Nothing is escaped, so the arguments must not
// contain XML characters such as "&" or "<". The host name lets the service point at a machine
// other than the announcing one.
std::string service_group(const std::string& name, const std::string& type, int port,
                          const std::string& host_name, const std::vector<std::string>& txt) {
  std::string xml = "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>" + name +
                    "</name><service><type>" + type + "</type><host-name>" + host_name +
                    "</host-name><port>" + std::to_string(port) + "</port>";
  for (const auto& t : txt) xml += "<txt-record>" + t + "</txt-record>";
  return xml + "</service></service-group>\n";
}

// Scanner services checked against the scripted eSCL scanner, which listens on the client's own
// lab address; an avahi host announces it under a name of its own.
TEST(MdnsBrowseLab, ScannersThroughTheirCapabilities) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& announcer = net.add_host("announcer", "10.231.0.11");
  const std::string caps = tolv_test::read_file(std::filesystem::path(TOLV_TEST_DATA_DIR) / "escl" /
                                                "hp-laserjet-mfp-m426fdn-caps.xml");
  escl_lab::EsclFixture plain({net.client_address(), 0, std::nullopt});
  plain.on("GET", "/eSCL/ScannerCapabilities", {escl_lab::xml_reply(caps)});
  // The certificate is made for the client's lab address, the one that the announced name resolves
  // to.
  escl_lab::EsclFixture secure(
      {net.client_address(), 0, escl_lab::make_self_signed_certificate("10.231.0.1")});
  secure.on("GET", "/eSCL/ScannerCapabilities", {escl_lab::xml_reply(caps)});
  escl_lab::EsclFixture missing({net.client_address(), 0, std::nullopt});
  missing.on("GET", "/eSCL/ScannerCapabilities", {escl_lab::reply(404)});
  // A scanner whose capabilities name no model and whose TXT "ty" is empty.
  std::string caps_without_model = caps;
  // Cuts from the opening model tag up to the opening serial tag, so the data file needs both in
  // this order. Without the first, erase throws std::out_of_range; without the second, everything
  // to the end would go.
  const std::size_t model = caps_without_model.find("<pwg:MakeAndModel>");
  caps_without_model.erase(model, caps_without_model.find("<pwg:SerialNumber>") - model);
  escl_lab::EsclFixture nameless({net.client_address(), 0, std::nullopt});
  nameless.on("GET", "/eSCL/ScannerCapabilities", {escl_lab::xml_reply(caps_without_model)});

  // Maps the announced name to the client's address, where the fixtures listen. It has to be
  // written before avahi starts below.
  announcer.write_etc_file("avahi/hosts", "10.231.0.1 lab-scanner.local\n");
  tolv_test::AvahiOptions avahi;
  // "TXT Model" differs from the model in the capabilities, so the display name shows which of the
  // two was used.
  const std::vector<std::string> txt = {"txtvers=1",     "vers=2.63",          "rs=eSCL", "ty=TXT Model",
                                        "is=platen,adf", "cs=color,grayscale", "duplex=T"};
  // "_uscan" and "_scanner" announce the same port and path, which leads to the same URI twice in
  // the result.
  avahi.service_files = {
      {"uscan.service", service_group("Lab Scanner", "_uscan._tcp", plain.port(), "lab-scanner.local", txt)},
      {"scanner.service",
       service_group("Lab Scanner", "_scanner._tcp", plain.port(), "lab-scanner.local", txt)},
      {"uscans.service",
       service_group("Lab Scanner", "_uscans._tcp", secure.port(), "lab-scanner.local", txt)},
      {"missing.service",
       service_group("Broken Scanner", "_uscan._tcp", missing.port(), "lab-scanner.local", {"rs=/eSCL/"})},
      {"nameless.service",
       service_group("Nameless Scanner", "_uscan._tcp", nameless.port(), "lab-scanner.local", {"rs=eSCL", "ty="})},
  };
  const auto mdns = tolv_test::start_avahi(announcer, {}, avahi);
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  // TLS probes verify against a store and record nothing.
  const TofuStore& store = tolv_test::empty_lab_trust_store();

  Runtime runtime;
  const auto result = runtime.block_on(browse_mdns(3s, 2s));
  std::vector<std::string> got;
  // This route has its own expectations and is kept out of `got`, which is why the last check adds
  // one.
  const std::string nameless_uri = "http://10.231.0.1:" + std::to_string(nameless.port()) + "/eSCL";
  for (const auto& r : result.routes) {
    EXPECT_EQ(r.adapter, ExecutionAdapter::Escl);
    EXPECT_EQ(r.kind, DeviceKind::Scanner);
    if (r.uri == nameless_uri) {
      EXPECT_EQ(r.display_name, "Network Scanner (10.231.0.1)");  // the fallback, not the empty "ty"
      EXPECT_EQ(r.make_and_model, "");
      continue;
    }
    got.push_back(r.uri + " " + std::to_string(r.priority));
    EXPECT_EQ(r.display_name, "HP LaserJet MFP M426fdn");  // the capabilities win over the TXT record
    EXPECT_EQ(r.make_and_model, "HP LaserJet MFP M426fdn");
    EXPECT_EQ(r.proof_type, "eSCL ScannerCapabilities");
    EXPECT_TRUE(r.scan_caps.has_value());
    EXPECT_EQ(r.host, "10.231.0.1");
  }
  std::sort(got.begin(), got.end());
  // Both announcements of the plain scanner stay in the result, each with priority 15, while HTTPS
  // gets 13. "http:" sorts before "https:" because ":" is less than "s".
  const std::string http = "http://10.231.0.1:" + std::to_string(plain.port()) + "/eSCL 15";
  EXPECT_EQ(got, (std::vector<std::string>{
                     http, http, "https://10.231.0.1:" + std::to_string(secure.port()) + "/eSCL 13"}));
  // The HTTPS scanner was probed and gave a route, yet no pin was stored for its self-signed
  // certificate.
  EXPECT_TRUE(store.list_pins().empty());
  // One request means that the 404 was not retried. The path also shows that "rs=/eSCL/" lost both
  // of its outer slashes.
  EXPECT_EQ(missing.log(), std::vector<std::string>{"GET /eSCL/ScannerCapabilities"});
  EXPECT_EQ(nameless.log(), std::vector<std::string>{"GET /eSCL/ScannerCapabilities"});
  EXPECT_EQ(result.routes.size(), got.size() + 1);
}

// A host whose TLS certificate is pinned is not offered over plain IPP: its IPPS service is.
TEST(MdnsBrowseLab, PinnedHostIsNotOfferedInPlainText) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  tolv_test::TempDir dir("tolv-mdns-guard");
  std::string error;
  tolv_test::IppEvePrinterOptions printer_options;
  printer_options.name = "Pinned MFP";
  printer_options.port = 631;
  printer_options.host = &mfp;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "printer", printer_options, error);
  ASSERT_TRUE(printer) << error;
  // Both services share port and path and differ only in type, so the type alone decides which one
  // is offered.
  const auto mdns = tolv_test::start_avahi(mfp, {{"Pinned MFP", "_ipp._tcp", 631, {"rp=ipp/print"}},
                                                 {"Pinned MFP", "_ipps._tcp", 631, {"rp=ipp/print"}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  // The printer's HTTPS port was used before (its pin is kept under port 443).
  ASSERT_TRUE(tolv_test::empty_lab_trust_store().set_trusted_pin(
      "10.231.0.11:443",
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99"));
  Runtime runtime;
  const auto result = runtime.block_on(browse_mdns(3s, 2s));
  // The pin was stored for port 443 and the services are on 631, so the plain route is held back
  // by address, not by address and port.
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].uri, "ipps://10.231.0.11:631/ipp/print");
  EXPECT_EQ(result.routes[0].priority, 10);
}

}  // namespace
}  // namespace tolv
