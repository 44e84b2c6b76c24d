// Real peers inside lab hosts: each starter brings its daemon up and the client reaches it over
// the lab bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "print_core/net/runtime.hpp"
#include "print_core/raw_print/raw_send.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GTEST_SKIP returns from the enclosing function, so this must stand directly in a test body;
// inside a helper it would leave only the helper. The do/while wrapper makes it one statement that
// takes a semicolon.
#define SKIP_WITHOUT(program)                         \
  do {                                                \
    if (find_program(program).empty()) {              \
      GTEST_SKIP() << program << " is not installed"; \
    }                                                 \
  } while (0)

// Sends `payload` from an unbound client socket to address:port until a datagram comes back
// (or the limit passes): the first reply.
std::string udp_exchange(const std::string& address, int port, const std::string& payload,
                         std::chrono::seconds limit = 30s) {
  // The socket stays unconnected on purpose. A query to a multicast group is answered from the
  // responder's own address, and a connected socket would discard such a reply.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The payload is sent again on each round because UDP may drop it and a daemon may not have
  // joined its group yet. When the limit passes, the result is an empty string, which the callers'
  // find() checks then report.
  while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    // The half-second wait for a reply also paces the resending: with a 30 s limit a silent peer
    // gets about 60 datagrams.
    if (::poll(&p, 1, 500) > 0) {
      char buffer[9000];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        reply.assign(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return reply;
}

// A one-question DNS query (legacy unicast mDNS: sent from a port other than 5353, so the
// responder answers that port directly).
std::string dns_query(const std::string& name, std::uint16_t type) {
  // The 12-byte header holds ID 0x1234, zero flags, a question count of 1 and three zero counts. A
  // character list is used because a plain string literal would be cut at the first zero byte.
  std::string q = {'\x12', '\x34', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  // Each label is written as a length byte and its text, so "_ipp._tcp.local" becomes 4 "_ipp", 4
  // "_tcp", 5 "local". The last label has no dot after it, so `start` jumps to the end and stops
  // the loop. DNS limits a label to 63 bytes, and longer ones are not checked for here.
  while (start < name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    q += static_cast<char>(label.size());
    q += label;
    start = dot == std::string::npos ? name.size() : dot + 1;
  }
  // The empty root label ends the name. The type follows with its high byte first, so 12 (PTR) is
  // sent as 00 0C.
  q += '\0';
  q += static_cast<char>(type >> 8);
  q += static_cast<char>(type & 0xff);
  // Class IN. The explicit length is needed because the literal starts with a zero byte and would
  // otherwise give an empty string.
  q += std::string("\x00\x01", 2);
  return q;
}

// Both printers can bind port 631 because each runs in its own lab host. The first stays up while
// the second starts, so a clash would show as a start error.
TEST(HostPeers, IppEvePrintersOnTwoHostsServeTheSamePort) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("ippeveprinter");
  SKIP_WITHOUT("ipptool");
  LabNetwork net;
  // Declared after `net`, so the printers are destroyed before the network and the hosts they run
  // in.
  std::vector<std::unique_ptr<IppEvePrinter>> printers;
  for (const std::string name : {"printer-a", "printer-b"}) {
    auto& host = net.add_host(name, name == "printer-a" ? "10.231.0.11" : "10.231.0.12");
    IppEvePrinterOptions options;
    options.name = "Lab " + name;
    options.port = 631;
    options.host = &host;
    std::string error;
    printers.push_back(IppEvePrinter::start(host.dir() / "ipp", options, error));
    ASSERT_TRUE(printers.back()) << error;
  }
  for (const auto& printer : printers) {
    // The URI carries the host name and not the address, so the ipptool run below also needs that
    // name to resolve.
    EXPECT_TRUE(printer->uri() == "ipp://printer-a:631/ipp/print" ||
                printer->uri() == "ipp://printer-b:631/ipp/print")
        << printer->uri();
    const auto answer = run_command(
        {find_program("ipptool"), "-t", "-T", "10", printer->uri(), "get-printer-attributes.test"}, {}, 60s);
    EXPECT_EQ(answer.exit_code, 0) << answer.output << printer->log();
  }
}

TEST(HostPeers, SocketSinkKeepsEachConnectionsBytes) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("socat");
  LabNetwork net;
  auto& host = net.add_host("jetdirect", "10.231.0.21");
  const auto sink = start_socket_sink(host);
  ASSERT_TRUE(sink.error.empty()) << sink.error;
  // The job is 5006 bytes: a 5-byte header line, 5000 fillers and a newline.
  const std::string job = "%!PS\n" + std::string(5000, 'x') + "\n";
  const fs::path file = host.dir() / "job.ps";
  std::ofstream(file) << job;
  ASSERT_EQ(run_command({"socat", "-u", "OPEN:" + file.string(), "TCP:jetdirect:9100"}).exit_code, 0);
  std::vector<std::string> got;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The sending socat can exit before the sink has stored the last bytes, so its exit code does
  // not mean the job has arrived. The loop waits for the full length, and the checks after it then
  // compare count and content exactly.
  while ((got.empty() || got[0].size() < job.size()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(25ms);
    got = sink.received();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], job);
}

TEST(HostPeers, BsdLpdOnAHostPrintsWhatTheClientSends) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("lpd");
  LabNetwork net;
  auto& host = net.add_host("lpd-host", "10.231.0.31");
  const auto lpd = start_bsd_lpd(host, "raw");
  ASSERT_TRUE(lpd.error.empty()) << lpd.error;
  std::optional<tolv::Runtime> runtime;
  runtime.emplace();
  const std::string document = "lab page for lpd on a host\n";
  const auto sent = runtime->block_on(
      tolv::send_lpd_job("lpd://lpd-host/raw", document, "report.pdf", tolv::kRawSendTimeLimit));
  ASSERT_TRUE(sent) << sent.error().message << " / " << sent.error().detail;
  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The send can finish before the daemon has printed, and a file may be read while half written.
  // Waiting for the complete text, not just for a file to exist, covers both; on timeout the last
  // text read appears in the failure.
  while (printed != document && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(25ms);
    for (const auto& entry : fs::directory_iterator(lpd.out)) {
      if (entry.path().filename().string().starts_with("job-")) {
        printed = read_file(entry.path());
      }
    }
  }
  EXPECT_EQ(printed, document) << lpd.log();
}

TEST(HostPeers, SnmpAgentServesOverridesAndAPassScript) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("snmpd");
  SKIP_WITHOUT("snmpget");
  LabNetwork net;
  auto& host = net.add_host("snmp-printer", "10.231.0.41");
  SnmpAgentOptions options;
  // The inner quotes are part of the value handed to the agent's configuration.
  options.overrides = {{"1.3.6.1.2.1.43.5.1.1.17.1", "octet_str", "\"LAB-SERIAL-1\""}};
  // For a GET, snmpd runs the script with -g and the OID and expects three lines back: OID, type
  // and value. For any other request this script prints nothing, which means there is no such
  // object.
  options.passes = {{".1.3.6.1.4.1.99999",
                     "if [ \"$1\" = -g ] && [ \"$2\" = .1.3.6.1.4.1.99999.1.0 ]; then\n"
                     "  echo .1.3.6.1.4.1.99999.1.0; echo string; echo from-pass\nfi\n"}};
  const auto agent = start_snmpd(host, options);
  ASSERT_TRUE(agent.error.empty()) << agent.error;
  // -Oqv prints the bare value, and the empty MIBS variable keeps installed MIB files from
  // changing its form, so the output can be compared exactly. One try with a one-second timeout
  // makes an unanswered request fail quickly.
  const auto get = [&](const std::string& community, const std::string& oid) {
    return run_command(
        {"snmpget", "-v2c", "-c", community, "-t", "1", "-r", "0", "-On", "-Oqv", "10.231.0.41", oid},
        {{"MIBS", ""}}, 30s);
  };
  EXPECT_EQ(get("public", "1.3.6.1.2.1.1.1.0").output, "\"Lab SNMP agent\"\n");
  EXPECT_EQ(get("public", "1.3.6.1.2.1.43.5.1.1.17.1").output, "\"LAB-SERIAL-1\"\n");
  EXPECT_EQ(get("public", ".1.3.6.1.4.1.99999.1.0").output, "\"from-pass\"\n");
  // A wrong community gets no reply at all.
  EXPECT_NE(get("private", "1.3.6.1.2.1.1.1.0").exit_code, 0);
}

TEST(HostPeers, AvahiAnswersALegacyUnicastQueryForItsService) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("avahi-daemon");
  LabNetwork net;
  auto& host = net.add_host("mdns-printer", "10.231.0.51");
  const auto avahi =
      start_avahi(host, {AvahiService{"Lab Printer & Co", "_ipp._tcp", 631, {"rp=ipp/print"}, {}}});
  ASSERT_TRUE(avahi.error.empty()) << avahi.error;
  // Type 12 is PTR, which lists the instances of a service type. The instance name travels as one
  // uncompressed label, so a plain byte search finds it, and the & must arrive as itself, not as
  // an XML entity.
  const std::string reply = udp_exchange("224.0.0.251", 5353, dns_query("_ipp._tcp.local", 12));
  EXPECT_NE(reply.find("Lab Printer & Co"), std::string::npos) << avahi.log();
  // Its host name is the lab host's.
  const std::string address = udp_exchange("224.0.0.251", 5353, dns_query("mdns-printer.local", 1));
  EXPECT_NE(address.find(std::string("\x0a\xe7\x00\x33", 4)), std::string::npos) << avahi.log();
}

TEST(HostPeers, WsddAnswersAProbeForDevices) {
  TOLV_ENTER_LAB();
  SKIP_WITHOUT("wsdd");
  LabNetwork net;
  auto& host = net.add_host("wsd-computer", "10.231.0.61");
  const auto wsdd = start_wsdd(host);
  ASSERT_TRUE(wsdd.error.empty()) << wsdd.error;
  // The probe asks for wsdp:Device; that prefix stands inside element text, yet it still has to be
  // bound on the envelope for the type to be understood.
  const std::string probe =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
      "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
      "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
      "<wsa:MessageID>urn:uuid:0a6dc791-2be6-4991-9af1-454778a1917a</wsa:MessageID></soap:Header>"
      "<soap:Body><wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";
  const std::string reply = udp_exchange("239.255.255.250", 3702, probe);
  // Only the element name is looked for, so the check does not depend on the namespace prefix the
  // daemon chooses.
  EXPECT_NE(reply.find("ProbeMatches"), std::string::npos) << reply << wsdd.log();
}

}  // namespace
}  // namespace tolv_test
