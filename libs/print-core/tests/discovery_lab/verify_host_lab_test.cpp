// Host verification against real peers on the lab network: what each kind of host gives, the
// eSCL downgrade rules with real certificates and pins, and host texts that must reach nobody.
#include <gtest/gtest.h>

#include "discovery_peers.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/authority.hpp"
#include "tolv_test/host_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using namespace discovery_lab;
using tolv_test::LabHost;
using tolv_test::LabNetwork;

// Runs the whole ladder with the manual timeouts on a runtime of its own. Pins are the exception
// to this fresh start: they live in the lab trust store, so a test must set them before it calls
// this.
std::vector<DeviceRoute> verify(const std::string& host) {
  Runtime runtime(RuntimeOptions{2, 2});
  return runtime.block_on(verify_host(host, kManualConnectTimeout, kManualProbeTimeout));
}

// Keeps the order of the routes, so comparing the result with a list checks the ranking as well as
// the content.
std::vector<std::string> uris(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& route : routes) {
    out.push_back(route.uri);
  }
  return out;
}

// One line per route for failure messages, so that a wrong count also shows which routes came back
// and on what proof.
std::string describe(const std::vector<DeviceRoute>& routes) {
  std::string text;
  for (const auto& route : routes) {
    text += route.uri + " [" + std::to_string(route.priority) + " " + route.source_label + " / " +
            route.proof_type + " / " + route.display_name + "]\n";
  }
  return text;
}

// A fingerprint no certificate of the lab has.
std::string other_fingerprint() {
  // The first group is already here and the loop adds 31 more, which makes 32 groups and 95
  // characters, the length of a SHA-256 fingerprint with colons.
  std::string text = "AB";
  for (int i = 1; i < 32; ++i) {
    text += ":AB";
  }
  return text;
}

class VerifyHostLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    lab_trust_store();
    // Each test in this fixture uses addresses of its own, so a pin set for a host in one test has
    // no bearing on the hosts of another.
    net_ = std::make_unique<LabNetwork>();
  }
  std::unique_ptr<LabNetwork> net_;
};

TEST_F(VerifyHostLab, IppPrinterWithSnmpAgent) {
  LabHost& printer = net_->add_host("printer", "10.231.0.11");
  const auto ipp = start_ippeveprinter(printer, 631, "LabPrinter");
  ASSERT_TRUE(ipp);
  // The agent runs on the same host as the IPP service, so its serial number and its note must
  // turn up on both IPP routes below.
  start_snmpd(printer, "Lab Laser 9 System",
              {"1.3.6.1.2.1.25.3.2.1.2.1 object_id 1.3.6.1.2.1.25.3.1.5",
               "1.3.6.1.2.1.25.3.2.1.3.1 octet_str \"Lab Laser 9\"",
               "1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"LAB-0001\"", "1.3.6.1.2.1.43.15.1.1.2.1.1 integer 3",
               "1.3.6.1.2.1.43.15.1.1.2.1.2 integer 6"});
  const auto routes = verify("10.231.0.11");
  // The count is asserted before any indexing, as a shorter list would make routes[1] an invalid
  // access.
  ASSERT_EQ(routes.size(), 2U) << describe(routes);
  const DeviceRoute& ipps = routes[0];
  EXPECT_TRUE(ipps.uri.starts_with("ipps://10.231.0.11:631/")) << ipps.uri;
  EXPECT_EQ(ipps.priority, 14);
  EXPECT_EQ(ipps.source_label, "LAN Scan");
  EXPECT_EQ(ipps.proof_type, "IPP Get-Printer-Attributes");
  EXPECT_EQ(ipps.reachability, Reachability::OnlineNow);
  EXPECT_TRUE(ipps.execution_ready);
  ASSERT_TRUE(ipps.print_caps);
  EXPECT_NE(std::find(ipps.print_caps->document_formats_supported.begin(),
                      ipps.print_caps->document_formats_supported.end(), "application/pdf"),
            ipps.print_caps->document_formats_supported.end());
  EXPECT_FALSE(ipps.display_name.empty());
  EXPECT_TRUE(ipps.device_uuid);
  const DeviceRoute& plain = routes[1];
  EXPECT_EQ(plain.uri, "ipp" + ipps.uri.substr(4));
  EXPECT_EQ(plain.priority, 18);
  EXPECT_EQ(plain.source_label, "LAN Scan (IPP)");
  for (const DeviceRoute& route : routes) {
    EXPECT_EQ(route.serial_number, "LAB-0001") << route.uri;
    EXPECT_EQ(route.notes, std::vector<std::string>{"Verified via SNMP Printer-MIB."}) << route.uri;
    // The routes of one run share a single check time, even though they came from separate probes.
    EXPECT_EQ(route.checked_at, routes[0].checked_at);
  }
  // The probes pin nothing: the ladder only reads.
  EXPECT_FALSE(lab_trust_store().find_pin("10.231.0.11:631"));
}

TEST_F(VerifyHostLab, IppsOnPort443Only) {
  LabHost& printer = net_->add_host("printer443", "10.231.0.12");
  const auto ipp = start_ippeveprinter(printer, 443, "Lab443");
  ASSERT_TRUE(ipp);
  const auto routes = verify("10.231.0.12");
  // One route only: unlike port 631, which gives an IPPS and a plain IPP route, port 443 must give
  // no plain twin.
  ASSERT_EQ(routes.size(), 1U) << describe(routes);
  EXPECT_TRUE(routes[0].uri.starts_with("ipps://10.231.0.12:443/")) << routes[0].uri;
  EXPECT_EQ(routes[0].priority, 16);
  EXPECT_EQ(routes[0].port, 443);
  EXPECT_EQ(routes[0].source_label, "LAN Scan (IPPS/443)");
  EXPECT_TRUE(routes[0].notes.empty());  // no SNMP agent answered
}

TEST_F(VerifyHostLab, EsclScannersAndTheDowngradeRules) {
  LabHost& plain = net_->add_host("scanner", "10.231.0.13");
  const auto plain_root = escl_document_root(plain, "Lab Scan 80");
  start_escl_http(plain, 80, plain_root);
  // The same document is served on a second port, so the two routes differ by port and not by what
  // the scanner says about itself.
  start_escl_http(plain, 8080, plain_root);

  LabHost& tls = net_->add_host("tls-scanner", "10.231.0.14");
  const auto tls_root = escl_document_root(tls, "Lab Scan TLS");
  start_escl_https(tls, 443, tls_root);
  start_escl_http(tls, 80, tls_root);

  // A pin that the certificate on 443 does not match: no eSCL at all, plain HTTP included.
  LabHost& swapped = net_->add_host("swapped", "10.231.0.18");
  const auto swapped_root = escl_document_root(swapped, "Lab Scan Swapped");
  start_escl_https(swapped, 443, swapped_root);
  start_escl_http(swapped, 80, swapped_root);
  ASSERT_TRUE(lab_trust_store().set_trusted_pin(format_authority("10.231.0.18", 443), other_fingerprint()));
  // A pin for 443 and 443 closed: plain HTTP is not asked either.
  LabHost& pinned = net_->add_host("pinned", "10.231.0.19");
  start_escl_http(pinned, 80, escl_document_root(pinned, "Lab Scan Pinned"));
  // The fingerprint is borrowed from the TLS scanner because this host has no certificate to read.
  // Its value does not decide the outcome, since nothing listens on 443 here to be compared with
  // it.
  ASSERT_TRUE(
      lab_trust_store().set_trusted_pin(format_authority("10.231.0.19", 443), https_fingerprint(tls, 443)));

  const auto plain_routes = verify("10.231.0.13");
  EXPECT_EQ(uris(plain_routes),
            (std::vector<std::string>{"http://10.231.0.13:80/eSCL", "http://10.231.0.13:8080/eSCL"}))
      << describe(plain_routes);
  ASSERT_EQ(plain_routes.size(), 2U);
  EXPECT_EQ(plain_routes[0].priority, 20);
  // The id leaves out the default port 80 while the URI spells it out, so the two must not be
  // compared with each other.
  EXPECT_EQ(plain_routes[0].id, "http://10.231.0.13/eSCL");
  EXPECT_EQ(plain_routes[1].priority, 21);
  EXPECT_EQ(plain_routes[0].display_name, "Lab Scan 80");
  EXPECT_EQ(plain_routes[0].device_uuid, "4509a320-00a0-008f-00b6-002507510eca");
  EXPECT_EQ(plain_routes[0].kind, DeviceKind::Scanner);
  ASSERT_TRUE(plain_routes[0].scan_caps);
  EXPECT_EQ(plain_routes[0].scan_caps->resolutions, std::vector<std::uint32_t>{300});

  const auto tls_routes = verify("10.231.0.14");
  EXPECT_EQ(uris(tls_routes),
            (std::vector<std::string>{"https://10.231.0.14:443/eSCL", "http://10.231.0.14:80/eSCL"}))
      << describe(tls_routes);
  ASSERT_EQ(tls_routes.size(), 2U);
  EXPECT_EQ(tls_routes[0].priority, 17);
  EXPECT_EQ(tls_routes[0].display_name, "Lab Scan TLS");
  // The capability probe checks a pin but records none.
  EXPECT_FALSE(lab_trust_store().find_pin("10.231.0.14:443"));

  const auto swapped_routes = verify("10.231.0.18");
  EXPECT_TRUE(swapped_routes.empty()) << describe(swapped_routes);
  const auto pinned_routes = verify("10.231.0.19");
  EXPECT_TRUE(pinned_routes.empty()) << describe(pinned_routes);
}

TEST_F(VerifyHostLab, RawAndLpdPortsNeedSnmpProof) {
  LabHost& standby = net_->add_host("raw", "10.231.0.15");
  start_tcp_sink(standby, 9100);
  const auto lpd = tolv_test::start_bsd_lpd(standby);
  ASSERT_TRUE(lpd.error.empty()) << lpd.error;
  LabHost& proved = net_->add_host("raw-snmp", "10.231.0.16");
  // Plain sinks stand in on both ports, so what sets this host apart from the one before is the
  // SNMP agent and not a better service behind the ports.
  start_tcp_sink(proved, 9100);
  start_tcp_sink(proved, 515);
  // A serial number proves a printer even beside another device type.
  start_snmpd(proved, "Lab Raw Printer",
              {"1.3.6.1.2.1.25.3.2.1.2.1 object_id 1.3.6.1.2.1.25.3.1.1",
               "1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"RAW-77\"", "1.3.6.1.2.1.43.15.1.1.2.1.1 integer 47",
               "1.3.6.1.2.1.43.15.1.1.2.1.2 integer 47", "1.3.6.1.2.1.43.15.1.1.2.1.3 integer 37"});
  net_->add_host("closed", "10.231.0.17");
  net_->add_silent_address("ghost", "10.231.0.99");
  LabHost& dropping = net_->add_host("dropping", "10.231.0.20");
  start_tcp_sink(dropping, 9100);
  // The listener on 9100 is already running, so only the dropped packets keep this host out of the
  // results. The call returns an error text, which is empty on success.
  ASSERT_EQ(dropping.drop_everything(), "");

  const auto standby_routes = verify("10.231.0.15");
  // Open ports without SNMP proof still give routes, but they are marked ConnectionOnly and carry
  // names that say they are unverified.
  ASSERT_EQ(standby_routes.size(), 2U) << describe(standby_routes);
  EXPECT_EQ(standby_routes[0].uri, "socket://10.231.0.15:9100");
  EXPECT_EQ(standby_routes[0].display_name, "Unverified Raw Port (10.231.0.15:9100)");
  EXPECT_EQ(standby_routes[0].proof_type, "TCP 9100 reachability only");
  EXPECT_EQ(standby_routes[0].reachability, Reachability::ConnectionOnly);
  EXPECT_EQ(standby_routes[0].notes,
            std::vector<std::string>{"Open port 9100 alone is not printer proof; standby fallback only."});
  EXPECT_EQ(standby_routes[1].uri, "lpd://10.231.0.15:515/print");
  EXPECT_EQ(standby_routes[1].display_name, "Unverified LPD Port (10.231.0.15:515)");
  EXPECT_EQ(standby_routes[1].proof_type, "TCP 515 reachability only");
  EXPECT_EQ(standby_routes[1].reachability, Reachability::ConnectionOnly);

  const auto proved_routes = verify("raw-snmp");  // by name, through the lab's hosts file
  ASSERT_EQ(proved_routes.size(), 2U) << describe(proved_routes);
  EXPECT_EQ(proved_routes[0].uri, "socket://raw-snmp:9100");
  // The agent serves no device description, so the name comes from its system description.
  EXPECT_EQ(proved_routes[0].display_name, "Lab Raw Printer");
  EXPECT_EQ(proved_routes[0].proof_type, "SNMP Printer-MIB + TCP 9100");
  EXPECT_EQ(proved_routes[0].reachability, Reachability::OnlineNow);
  EXPECT_EQ(proved_routes[0].serial_number, "RAW-77");
  // Three language rows give one name: the repeated 47 counts once and the remaining value adds
  // nothing to the note.
  EXPECT_EQ(proved_routes[0].notes,
            (std::vector<std::string>{"Verified via SNMP Printer-MIB.", "PDLs: PCL-XL"}));
  // The LPD route keeps its name made from host and port even with SNMP proof; the proof type,
  // reachability and serial number are what change.
  EXPECT_EQ(proved_routes[1].display_name, "Unverified LPD Port (raw-snmp:515)");
  EXPECT_EQ(proved_routes[1].proof_type, "SNMP Printer-MIB + TCP 515");
  EXPECT_EQ(proved_routes[1].reachability, Reachability::OnlineNow);
  EXPECT_EQ(proved_routes[1].serial_number, "RAW-77");

  // These are a host with closed ports, a silent address by number and by name, and a host that
  // drops packets. Each must end in an empty list and not in an error.
  for (const char* nothing : {"10.231.0.17", "10.231.0.99", "ghost", "10.231.0.20"}) {
    const auto routes = verify(nothing);
    EXPECT_TRUE(routes.empty()) << nothing << "\n" << describe(routes);
  }
}

TEST_F(VerifyHostLab, HostTextsThatNameNoHostReachNobody) {
  LabHost& target = net_->add_host("target", "10.231.0.21");
  // The six TCP listeners share this one log, so a connection to any of these ports leaves a trace
  // in it.
  const fs::path accepts = target.dir() / "accepts.log";
  for (const int port : {631, 443, 80, 8080, 9100, 515}) {
    start_logging_listener(target, port, accepts);
  }
  auto& udp_log = target.start({program("socat"), "-u", "UDP-RECV:161,bind=10.231.0.21",
                                "OPEN:" + (target.dir() / "snmp.log").string() + ",creat,append"});
  // UDP has no handshake that would show the listener is ready. A datagram sent too early would be
  // lost and look just like a probe that sent nothing.
  ASSERT_TRUE(target.wait_for_udp_bound(161, &udp_log)) << udp_log.log();
  // The metadata address answers on the lab link, so only the guard keeps the ladder off it.
  LabHost& metadata = net_->add_host("metadata", "10.231.0.22");
  metadata.add_address("169.254.169.254/32");
  const fs::path metadata_accepts = metadata.dir() / "accepts.log";
  for (const int port : {631, 443, 80, 8080, 9100, 515}) {
    start_logging_listener(metadata, port, metadata_accepts);
  }
  // With this entry the address is also reachable by a harmless-looking name, so a check of the
  // host text alone would not be enough to refuse it.
  net_->add_hosts_entry("169.254.169.254", "metadata.lab");
  // Every name lookup that leaves the hosts file lands here.
  const fs::path dns_log = net_->dir() / "dns.log";
  // This listener records queries and sends nothing back, so a lookup shows up in the log while
  // the name still fails to resolve.
  auto dns = tolv_test::PeerProcess::start(
      {program("socat"), "-u", "UDP-RECV:53,bind=127.0.0.1", "OPEN:" + dns_log.string() + ",creat,append"});
  ASSERT_TRUE(dns.running());
  // A running process may not have bound its port yet, so the test waits before it relies on the
  // log.
  std::this_thread::sleep_for(200ms);

  const std::vector<std::string> refused = {
      "http://10.231.0.21/",
      "ipp://10.231.0.21:631/ipp/print",
      "10.231.0.21:631",
      "target:9100",
      "[10.231.0.21]:631",
      "10.231.0.21 10.231.0.22",
      "target lab",
      std::string("10.231.0.21\0.evil", 17),
      std::string("target\0", 7),
      std::string(300, 'a'),
      std::string(280, 'b') + ".lab",
      "169.254.169.254",
      "metadata.lab",
      "0xa9fea9fe",
      "::ffff:169.254.169.254",
      "[::ffff:169.254.169.254]",
  };
  for (const std::string& host : refused) {
    EXPECT_TRUE(verify(host).empty()) << host;
    Runtime runtime(RuntimeOptions{2, 2});
    // The SNMP probe is also called directly, because the ladder could turn a text away before
    // reaching it and hide a missing check in the probe itself.
    EXPECT_FALSE(runtime.block_on(snmp_probe_printer(host, kSnmpLadderTimeout))) << host;
  }
  // Packets and log writes may still be under way when the calls return; reading the logs at once
  // could miss them and pass wrongly.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tolv_test::read_file(accepts), "");
  EXPECT_EQ(tolv_test::read_file(metadata_accepts), "");
  EXPECT_EQ(tolv_test::read_file(target.dir() / "snmp.log"), "");
  EXPECT_EQ(tolv_test::read_file(dns_log), "");

  // The same listeners do see a host text that names the host, and the resolver sees a name
  // outside the hosts file.
  EXPECT_FALSE(verify("10.231.0.21").empty());
  EXPECT_TRUE(verify("unknown-printer.lab").empty());
  std::this_thread::sleep_for(300ms);
  // These checks give the empty logs above their meaning: they show that the listeners and the
  // resolver log do record traffic when there is some.
  EXPECT_NE(tolv_test::read_file(accepts), "");
  EXPECT_NE(tolv_test::read_file(target.dir() / "snmp.log"), "");
  EXPECT_NE(tolv_test::read_file(dns_log), "");
}

}  // namespace
}  // namespace tolv
