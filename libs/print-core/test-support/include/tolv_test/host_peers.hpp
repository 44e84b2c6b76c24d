// Real network peers started inside a lab host (see lab_network.hpp): an AppSocket sink, BSD
// lpd, an SNMP agent, an mDNS responder (avahi-daemon with static services) and WS-Discovery
// (wsdd). An IPP Everywhere printer in a host is IppEvePrinter with `host` set (print_peers.hpp).
//
// Each starter writes the peer's configuration below host.dir(), starts it inside the host
// (the host keeps the process and ends it at tear-down) and waits, up to its deadline, until the
// peer answers. On failure `error` says why (program missing, did not come up: with its log);
// a test usually skips on a missing program and fails otherwise:
//
//   auto& h = net.add_host("printer-a", "10.231.0.11");
//   auto mdns = start_avahi(h, {AvahiService{"Lab Printer", "_ipp._tcp", 631, {"rp=ipp/print"}}});
//   ASSERT_TRUE(mdns.error.empty()) << mdns.error;
//   auto snmp = start_snmpd(h, SnmpAgentOptions{.overrides = {{"1.3.6.1.2.1.25.3.2.1.3.1",
//                                                             "octet_str", "Lab Printer"}}});
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tolv_test/lab_network.hpp"

namespace tolv_test {

// How long a peer may take to come up: generous, for a loaded machine.
inline constexpr std::chrono::seconds kHostPeerStartLimit{60};

// What every starter returns: the running peer (owned by the host) or why there is none.
struct HostPeer {
  PeerProcess* process = nullptr;
  std::string error;
  std::string log() const { return process != nullptr ? process->log() : std::string(); }
};

// socat on `port` (AppSocket): every connection's bytes become one file in `jobs`.
struct SocketSink : HostPeer {
  std::filesystem::path jobs;
  // The files that hold data now, oldest first (a connect-only probe leaves an empty file).
  std::vector<std::string> received() const;
};
SocketSink start_socket_sink(LabHost& host, int port = 9100);

// A half-dead host: accepts TCP on each of `ports` and then never reads nor answers, so every
// client waits for its own deadline after the connect (a sleeping or half-crashed printer).
// Every accepted connection adds its port as one line to `accepts`.
struct SilentListener : HostPeer {
  std::filesystem::path accepts;
  std::size_t accepted(int port) const;
};
SilentListener start_silent_listener(LabHost& host, const std::vector<int>& ports);

// A printer that is asleep: a TCP proxy on `port` of the host that accepts every connection at
// once and holds its bytes, both ways, until `asleep` after the first connection arrived; then
// (and for every later connection at once) it forwards to `target_port` on the host's address.
// Every accepted connection adds one line to `accepts`: its arrival in seconds after the first.
struct SleepingProxy : HostPeer {
  std::filesystem::path accepts;
  std::size_t accepted() const;
};
SleepingProxy start_sleeping_proxy(LabHost& host, int port, int target_port,
                                   std::chrono::milliseconds asleep);

// BSD lpd (package lpr) on 515 with one queue. Its input filter writes each job's data to
// out/job-PID.prn and its arguments (user, host, ...) to out/args-PID.txt. The client and
// every lab host may print (hosts.lpd).
struct LpdServer : HostPeer {
  std::string queue;
  std::filesystem::path spool;
  std::filesystem::path out;
};
LpdServer start_bsd_lpd(LabHost& host, const std::string& queue = "raw");

// snmpd answering on udp `port` for `community`; its own defaults are replaced by what is
// given. `overrides` fix single values ("override OID TYPE VALUE", TYPE one of integer,
// octet_str, object_id, ...); each pass serves a subtree from a script of the test's
// ("pass -p 1 SUBTREE script": called with -g OID or -n OID, prints OID, type and value).
struct SnmpOverride {
  std::string oid;
  std::string type;
  std::string value;
};
struct SnmpPass {
  std::string subtree;
  std::string script;  // the body of a /bin/sh script
};
struct SnmpAgentOptions {
  int port = 161;
  std::string community = "public";
  std::string sysdescr = "Lab SNMP agent";
  std::vector<SnmpOverride> overrides;
  std::vector<SnmpPass> passes;
  std::vector<std::string> extra_lines;  // more snmpd.conf lines
};
struct SnmpAgent : HostPeer {
  int port = 161;
};
// Ready once snmpget from the client reads sysDescr.0 (or, without snmpget, once the port is bound).
SnmpAgent start_snmpd(LabHost& host, const SnmpAgentOptions& options = {});

// One static avahi service ("<service>" in a service group named `name`).
struct AvahiService {
  std::string name;
  std::string type;  // "_ipp._tcp"
  int port = 631;
  std::vector<std::string> txt;       // "key=value" each
  std::vector<std::string> subtypes;  // "_universal._sub._ipp._tcp"
};
// The service file avahi reads for `service`.
std::string avahi_service_file(const AvahiService& service);

struct AvahiOptions {
  bool ipv6 = false;
  // Raw service files (file name, XML) beside those made from services.
  std::vector<std::pair<std::string, std::string>> service_files;
};
// avahi-daemon with enable-dbus=no on eth0 only, its services in a folder bind-mounted on
// /etc/avahi/services (changed files are read again after reload()). Ready once it logged the
// start-up and every service it was given as established. It answers multicast and legacy
// unicast queries on 5353 as "<host name>.local".
struct AvahiDaemon : HostPeer {
  std::filesystem::path services;
  LabHost* host = nullptr;
  // Sends SIGHUP: avahi reads its service folder again.
  void reload() const;
};
AvahiDaemon start_avahi(LabHost& host, const std::vector<AvahiService>& services,
                        const AvahiOptions& options = {});

// Debian's wsdd on eth0 (IPv4), answering WS-Discovery probes for wsdp:Device as a computer
// named `name` (default: the host's name) on udp 3702, and WS-Transfer Get on tcp 5357.
struct WsddPeer : HostPeer {};
WsddPeer start_wsdd(LabHost& host, const std::string& name = {});

}  // namespace tolv_test
