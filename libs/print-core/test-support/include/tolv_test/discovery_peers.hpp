// Lab peers for the discovery tests, started inside lab hosts: avahi-daemon with static
// services, ippeveprinter behind a forwarder, and the scripted WS-Discovery device.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tolv_test/lab_network.hpp"

namespace tolv_test {

struct LabService {
  std::string type;  // "_ipp._tcp"
  int port = 0;
  std::vector<std::string> txt;
};

inline std::string xml_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Waits until `peer`'s log holds `text`; false at the deadline or when the peer exits.
inline bool wait_for_log(PeerProcess& peer, const std::string& text,
                         std::chrono::seconds limit = std::chrono::seconds(40)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (peer.log().find(text) != std::string::npos) return true;
    if (!peer.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// avahi-daemon in the host announcing one service group named `name`; waits until every
// service is established. Empty text on success, else the daemon's log.
inline std::string start_avahi(LabHost& host, const std::string& name,
                               const std::vector<LabService>& services) {
  host.write_etc_file("avahi/avahi-daemon.conf",
                      "[server]\nhost-name=" + host.name() +
                          "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\nenable-dbus=no\n"
                          "ratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
                          "[publish]\npublish-workstation=no\npublish-hinfo=no\n[reflector]\n[rlimits]\n");
  std::string group =
      "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>" + xml_text(name) + "</name>";
  for (const auto& s : services) {
    group += "<service><type>" + s.type + "</type><port>" + std::to_string(s.port) + "</port>";
    for (const auto& t : s.txt) group += "<txt-record>" + xml_text(t) + "</txt-record>";
    group += "</service>";
  }
  group += "</service-group>\n";
  host.write_etc_file("avahi/services/lab.service", group);
  auto& avahi = host.start({"avahi-daemon", "-f", "/etc/avahi/avahi-daemon.conf", "--no-drop-root",
                            "--no-chroot", "--no-rlimits", "--no-proc-title"},
                           {}, "avahi.log");
  if (!wait_for_log(avahi, "Server startup complete")) return avahi.log();
  // Each service of the group is announced once the group is established.
  if (!wait_for_log(avahi, "successfully established")) return avahi.log();
  return {};
}

// ippeveprinter serving IPP on `port` of the host, with the private system bus it needs.
inline std::string start_lab_ippeveprinter(LabHost& host, const std::string& name, int port) {
  const auto dir = host.dir() / ("ipp-" + std::to_string(port));
  std::filesystem::create_directories(dir / "spool");
  std::filesystem::create_directories(dir / "keys");
  const std::string bus_socket = (dir / "bus.sock").string();
  const auto conf = dir / "bus.conf";
  {
    std::ofstream out(conf);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
           "<listen>unix:path="
        << bus_socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/><allow "
           "send_type=\"method_return\"/>"
           "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
           "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy></busconfig>\n";
  }
  auto& bus = host.start({"dbus-daemon", "--nofork", "--config-file=" + conf.string()}, {}, "dbus.log");
  for (int i = 0; i < 200 && !std::filesystem::exists(bus_socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!std::filesystem::exists(bus_socket)) return "no system bus: " + bus.log();
  // ippeveprinter listens on both address families of its name; on localhost it can, and a
  // forwarder makes it reachable on the host's address.
  const int inner_port = 20000 + port;
  auto& printer =
      host.start({"ippeveprinter", "-r", "off", "-p", std::to_string(inner_port), "-K",
                  (dir / "keys").string(), "-d", (dir / "spool").string(), "-k", "-n", "localhost", "-f",
                  "application/pdf,image/jpeg,image/pwg-raster,image/urf", name},
                 {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus_socket}}, "ippeveprinter.log");
  if (!host.wait_for_tcp_listening(inner_port, &printer))
    return "ippeveprinter did not listen: " + printer.log();
  auto& forward = host.start({"socat", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
                              "TCP:127.0.0.1:" + std::to_string(inner_port)},
                             {}, "forward.log");
  if (!host.wait_for_tcp_listening(port, &forward)) return "forwarder did not listen: " + forward.log();
  return {};
}

// The scripted WS-Discovery device (ProbeMatch over UDP 3702, metadata over HTTP on 5357),
// with extra arguments such as "--metadata FILE", "--status 500", "--types ...". It logs
// what it receives to dir()/requests.log. Empty text on success, else its log.
inline std::string start_wsd_responder(LabHost& host, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      std::string(TOLV_SOURCE_DIR) + "/libs/print-core/tests/wsd_lab/wsd_responder.py",
      "--address",
      host.address(),
      "--log",
      (host.dir() / "requests.log").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto& peer = host.start(argv, {}, "responder.log");
  if (!host.wait_for_udp_bound(3702, &peer) || !host.wait_for_tcp_listening(5357, &peer)) return peer.log();
  return {};
}

}  // namespace tolv_test
