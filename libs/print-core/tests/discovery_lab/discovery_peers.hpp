// Peers of the discovery lab, each started inside a lab host: an IPP Everywhere printer, an
// SNMP agent with Printer-MIB values, raw TCP listeners, eSCL capability servers over HTTP and
// HTTPS, and a scripted SNMP responder for damaged replies.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/lab_trust.hpp"
#include "tolv_test/print_peers.hpp"

namespace discovery_lab {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tolv_test::lab_trust_store;

inline std::string program(const std::string& name) {
  const std::string path = tolv_test::find_program(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed";
  return path;
}

// ippeveprinter on `port` of the host (IPP and IPPS on that one port), under the host's name.
inline std::unique_ptr<tolv_test::IppEvePrinter> start_ippeveprinter(tolv_test::LabHost& host, int port,
                                                                     const std::string& name) {
  tolv_test::IppEvePrinterOptions options;
  options.name = name;
  options.port = port;
  options.host = &host;
  std::string error;
  auto printer =
      tolv_test::IppEvePrinter::start(host.dir() / ("ipp-" + std::to_string(port)), options, error);
  EXPECT_TRUE(printer) << error;
  return printer;
}

// A listener on a TCP port that takes connections and keeps nothing.
inline void start_tcp_sink(tolv_test::LabHost& host, int port) {
  auto& sink = host.start(
      {program("socat"), "-u", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork", "OPEN:/dev/null"});
  ASSERT_TRUE(host.wait_for_tcp_listening(port, &sink)) << sink.log();
}

// A listener that writes one line per accepted connection to `log` and hangs up at once.
inline void start_logging_listener(tolv_test::LabHost& host, int port, const fs::path& log) {
  auto& sink =
      host.start({program("socat"), "-t", "0.1", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
                  "SYSTEM:echo accepted-" + std::to_string(port) + " >> " + log.string()});
  ASSERT_TRUE(host.wait_for_tcp_listening(port, &sink)) << sink.log();
}

// A folder that serves eSCL/ScannerCapabilities.
inline fs::path escl_document_root(tolv_test::LabHost& host, const std::string& make_and_model) {
  const fs::path root = host.dir() / "escl-root";
  fs::create_directories(root / "eSCL");
  std::ofstream(root / "eSCL" / "ScannerCapabilities")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
         "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">\n"
         "<pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>"
      << make_and_model
      << "</pwg:MakeAndModel><scan:UUID>4509a320-00a0-008f-00b6-002507510eca</scan:UUID>\n"
         "<scan:Platen><scan:PlatenInputCaps><scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</"
         "scan:MaxWidth>"
         "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>3300</scan:MaxHeight>"
         "<scan:SettingProfiles><scan:SettingProfile><scan:ColorModes><scan:ColorMode>RGB24</scan:ColorMode>"
         "</scan:ColorModes><scan:DocumentFormats><pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
         "</"
         "scan:DocumentFormats><scan:SupportedResolutions><scan:DiscreteResolutions><scan:DiscreteResolution>"
         "<scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution>"
         "</scan:DiscreteResolution></scan:DiscreteResolutions></scan:SupportedResolutions>"
         "</scan:SettingProfile></scan:SettingProfiles></scan:PlatenInputCaps></scan:Platen>\n"
         "</scan:ScannerCapabilities>\n";
  return root;
}

inline void start_escl_http(tolv_test::LabHost& host, int port, const fs::path& root) {
  auto& server = host.start({program("python3"), "-m", "http.server", std::to_string(port), "--bind",
                             host.address(), "--directory", root.string()});
  ASSERT_TRUE(host.wait_for_tcp_listening(port, &server)) << server.log();
}

// Python's file server over TLS on `port`, with a new self-signed certificate; like a real
// scanner it answers other requests (an IPP POST) at once with an error status.
inline void start_escl_https(tolv_test::LabHost& host, int port, const fs::path& root) {
  const fs::path cert = host.dir() / ("tls-" + std::to_string(port) + ".crt");
  const fs::path key = host.dir() / ("tls-" + std::to_string(port) + ".key");
  const auto made =
      tolv_test::run_command({program("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                              "/CN=" + host.address(), "-keyout", key.string(), "-out", cert.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string script =
      "import functools,http.server,ssl,sys\n"
      "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[3])\n"
      "s=http.server.ThreadingHTTPServer((sys.argv[1],int(sys.argv[2])),h)\n"
      "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "c.load_cert_chain(sys.argv[4],sys.argv[5])\n"
      "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
      "s.serve_forever()\n";
  auto& server = host.start({program("python3"), "-c", script, host.address(), std::to_string(port),
                             root.string(), cert.string(), key.string()});
  ASSERT_TRUE(host.wait_for_tcp_listening(port, &server)) << server.log();
}

// The SHA-256 fingerprint of the certificate start_escl_https made, as the trust store keeps it.
inline std::string https_fingerprint(tolv_test::LabHost& host, int port) {
  const auto out =
      tolv_test::run_command({program("openssl"), "x509", "-noout", "-fingerprint", "-sha256", "-in",
                              (host.dir() / ("tls-" + std::to_string(port) + ".crt")).string()});
  const auto equals = out.output.find('=');
  std::string text = out.output.substr(equals + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// snmpd on UDP 161 with community "public", sysDescr, and `override` lines ("OID TYPE VALUE").
inline void start_snmpd(tolv_test::LabHost& host, const std::string& sys_descr,
                        const std::vector<std::string>& overrides) {
  const fs::path dir = host.dir() / "snmpd";
  fs::create_directories(dir / "persistent");
  std::ofstream conf(dir / "snmpd.conf");
  // Both address families: a name of the lab resolves to its IPv6 address first.
  conf << "agentaddress udp:" << host.address() << ":161";
  if (!host.address6().empty()) {
    conf << ",udp6:[" << host.address6() << "]:161";
  }
  conf << "\nrocommunity public\nrocommunity6 public\n";
  if (!sys_descr.empty()) {
    conf << "sysdescr " << sys_descr << "\n";
  }
  for (const std::string& line : overrides) {
    conf << "override " << line << "\n";
  }
  conf.close();
  auto& agent = host.start({program("snmpd"), "-f", "-C", "-c", (dir / "snmpd.conf").string(), "-Lo", "-I",
                            "-smux,hr_device", "-p", (dir / "snmpd.pid").string()},
                           {{"MIBS", ""}, {"SNMP_PERSISTENT_DIR", (dir / "persistent").string()}});
  ASSERT_TRUE(host.wait_for_udp_bound(161, &agent)) << agent.log();
}

// A responder on UDP 161 that answers every datagram with the same bytes (hexadecimal).
inline void start_scripted_snmp(tolv_test::LabHost& host, const std::string& reply_hex) {
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
      "s.bind((sys.argv[1],161))\n"
      "r=bytes.fromhex(sys.argv[2])\n"
      "while True:\n"
      "  d,a=s.recvfrom(70000)\n"
      "  s.sendto(r,a)\n";
  auto& responder = host.start({program("python3"), "-c", script, host.address(), reply_hex});
  ASSERT_TRUE(host.wait_for_udp_bound(161, &responder)) << responder.log();
}

}  // namespace discovery_lab
