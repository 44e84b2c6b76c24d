// A lab network of many hosts inside the test's private lab: a bridge namespace with br0, and
// lab hosts that each have their own network and mount namespace, joined to the bridge by a
// veth ("eth0" in the host). The test process itself is the client: it gets a veth "lab0" on
// the same bridge, so it reaches every host, sends multicast onto the lab link and sees the
// hosts in its ARP table. Nothing here touches the machine's own network: the bridge, the hosts
// and their links exist only in namespaces made from inside the test's lab.
//
//   TOLV_ENTER_LAB();                         // before any thread starts
//   tolv_test::LabNetwork net;                // 10.231.0.0/24, the client is 10.231.0.1
//   auto& printer = net.add_host("printer-a", "10.231.0.11");
//   auto& sink = printer.start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr,fork", "OPEN:/dev/null"});
//   ASSERT_TRUE(printer.wait_for_tcp_listening(9100, &sink)) << sink.log();
//   net.add_silent_address("ghost", "10.231.0.99");  // a connect there hangs to its deadline
//   auto& refusing = net.add_host("closed", "10.231.0.12");  // no listener: connects are refused
//   ...the code under test runs in the test process and talks to 10.231.0.11...
//
// Every host has a resolv.conf that points at nothing ("nameserver 127.0.0.1", "options
// timeout:1 attempts:1"), a hosts file naming every lab host (and the client as "lab-client"),
// a private tmpfs on /run and a private /etc overlay, so daemons can keep pid files and
// configuration of their own. The client's own /etc/hosts gets the same entries.
//
// Hosts are reached through their namespace holder (a small child process); no names are added
// under /run/netns, so nothing is left there. Tear-down (the destructor) ends every process of
// every host, then the holders; the namespaces and links go with them. Children placed in a
// host die with the test process even when it is killed (PR_SET_PDEATHSIG), and the next lab
// network made on the machine ends what a killed test left running (daemons that forked away).
//
// Several tests may each build a lab network at the same time: each test process has its own
// client namespace, bridge and hosts, so addresses and names never clash between them.
//
// Create the network and start peers from the test's main thread (see ChildPlace).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tolv_test/lab.hpp"

namespace tolv_test {

struct LabNetworkOptions {
  // The lab subnet: every host address must lie inside it.
  std::string subnet = "10.231.0.0/24";
  std::string client_address = "10.231.0.1";
  // A default route through lab0 in the client, as in every host: unbound UDP and multicast
  // sockets of the code under test then pick the lab link. Off: only the subnet and multicast
  // (224.0.0.0/4) are routed there.
  bool client_default_route = true;
  // Every host (and the client) also gets an IPv6 address in this /64, made from its IPv4
  // address (10.231.0.11 -> fd00:231::ae7:b), listed in the hosts files after the IPv4 one.
  // Empty: IPv4 only (links still have their link-local IPv6 addresses).
  std::string ipv6_prefix = "fd00:231::";
};

class LabNetwork;

// One lab host. Owned by its LabNetwork; references stay valid for the network's life.
class LabHost {
 public:
  LabHost(const LabHost&) = delete;
  LabHost& operator=(const LabHost&) = delete;
  ~LabHost();

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  // Its IPv6 address (see LabNetworkOptions::ipv6_prefix); empty when the lab has none.
  const std::string& address6() const { return address6_; }
  // The host's eth0 hardware address, as the client's ARP table shows it.
  const std::string& mac() const { return mac_; }
  LabNetwork& network() const { return *network_; }
  // A folder of the host's own below the network's folder (logs, spools, configuration).
  const std::filesystem::path& dir() const { return dir_; }
  // Where children join the host's namespaces (for PeerProcess::start and run_command).
  ChildPlace place() const { return ChildPlace{net_fd_, mount_fd_, uts_fd_}; }
  // "/proc/PID/ns/net" of the host, for tools such as nsenter.
  std::string net_namespace_path() const;
  // A path as the host sees it (its /etc, its /run), through /proc/PID/root.
  std::filesystem::path path_in_host(const std::string& absolute_path) const;

  // Runs a program to completion inside the host.
  CommandResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                    std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  // Starts a peer inside the host. Its output goes to dir()/<log_name> (default: the program's
  // name and a number). The host keeps the peer and ends it at tear-down; stop() ends it sooner.
  PeerProcess& start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     const std::string& log_name = {}, const std::filesystem::path& working_dir = {});

  // Writes /etc/<relative_path> as the host sees it; the client's /etc does not change.
  void write_etc_file(const std::string& relative_path, const std::string& contents) const;
  // Bind-mounts a file or folder of the test onto a path inside the host (which must exist
  // there, or is made as an empty folder or file).
  void bind_mount(const std::filesystem::path& source, const std::string& target) const;
  // A fresh tmpfs on a folder of the host (its /run already has one).
  void mount_tmpfs(const std::string& target) const;
  // Adds another address to eth0 ("10.231.0.40/24", "fd00:231::11/64").
  void add_address(const std::string& cidr) const;

  // Loads an nftables script into the host ("table inet lab { ... }"); empty text on success,
  // else why not (also when nft is not installed).
  std::string nft(const std::string& script) const;
  // Ready-made rules: answer TCP connects to `port` (0: every port) with a reset and UDP with
  // ICMP port unreachable; or drop everything that reaches the host unanswered.
  std::string refuse_tcp(int port = 0) const;
  std::string drop_everything() const;
  // Takes the host's link off the bridge (its bridge end down) or puts it back. Off the
  // bridge the host is gone: ARP for it fails and connects report the host unreachable.
  void set_connected(bool connected);

  // The host's sockets now, read from its own /proc/net tables (without connecting).
  bool tcp_listening(int port) const;
  bool udp_bound(int port) const;
  // Waits until a socket of the host listens on the TCP port or is bound to the UDP port. False
  // at the deadline, or at once when `peer` (if given) has exited.
  bool wait_for_tcp_listening(int port, PeerProcess* peer = nullptr,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool wait_for_udp_bound(int port, PeerProcess* peer = nullptr,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Ends every process in the host (its peers and whatever they started).
  void end_processes();

 private:
  friend class LabNetwork;
  LabHost() = default;

  std::string name_;
  std::string address_;
  std::string address6_;
  std::string mac_;
  std::string bridge_port_;  // the veth end in the bridge namespace
  std::filesystem::path dir_;
  LabNetwork* network_ = nullptr;
  pid_t holder_ = -1;
  int net_fd_ = -1;
  int mount_fd_ = -1;
  int uts_fd_ = -1;
  ino_t net_inode_ = 0;
  std::deque<PeerProcess> peers_;
};

class LabNetwork {
 public:
  // Enters the private lab if the process has not yet (call TOLV_ENTER_LAB() first to skip a
  // test that cannot). Throws std::runtime_error when the network cannot be built.
  explicit LabNetwork(LabNetworkOptions options = {});
  ~LabNetwork();
  LabNetwork(const LabNetwork&) = delete;
  LabNetwork& operator=(const LabNetwork&) = delete;

  // A new host on the bridge; the address must lie in the subnet and be unused. Its name
  // resolves in every host and in the client.
  LabHost& add_host(const std::string& name, const std::string& address);
  // An address on the lab subnet that answers nothing: the client and every host hold a fixed
  // neighbour entry for it, so packets to it leave onto the bridge and vanish. A connect hangs
  // until its own deadline (no ARP failure, no refusal).
  void add_silent_address(const std::string& name, const std::string& address);
  // More names in every hosts file of the lab (the client's included).
  void add_hosts_entry(const std::string& address, const std::string& names);

  LabHost& host(const std::string& name);
  std::vector<LabHost*> hosts();
  const std::string& client_address() const { return options_.client_address; }
  const std::string& client_address6() const { return client_address6_; }
  // The client's interface on the bridge.
  static constexpr const char* kClientInterface = "lab0";
  int prefix_length() const { return prefix_length_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Runs a program inside the bridge namespace (to look at br0, say).
  CommandResult run_in_bridge(const std::vector<std::string>& argv) const;

 private:
  friend class LabHost;
  void build();
  void tear_down() noexcept;
  void write_hosts_files();
  void add_silent_neighbour(const std::string& address, const std::string& device,
                            const ChildPlace& place) const;

  LabNetworkOptions options_;
  int prefix_length_ = 24;
  std::string client_address6_;
  std::filesystem::path dir_;
  pid_t bridge_holder_ = -1;
  int bridge_net_fd_ = -1;
  int next_port_ = 1;
  std::deque<std::unique_ptr<LabHost>> hosts_;
  std::vector<std::pair<std::string, std::string>> silent_;  // address, name
  std::vector<std::pair<std::string, std::string>> extra_hosts_;
};

}  // namespace tolv_test
