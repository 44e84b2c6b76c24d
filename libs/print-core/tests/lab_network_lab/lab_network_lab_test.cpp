// The lab network: hosts in namespaces of their own on a bridge, reached from the test process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"

namespace tolv_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a TCP connect from the client ends with: 0 when connected, else errno (ETIMEDOUT when
// nothing answered within `limit`).
int connect_result(const std::string& address, int port, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  int result = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    result = errno;
    if (result == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) == 0) {
        result = ETIMEDOUT;
      } else {
        socklen_t length = sizeof result;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
      }
    }
  }
  ::close(fd);
  return result;
}

std::string wait_for_file(const fs::path& path, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(path, ec) && fs::file_size(path, ec) > 0) {
      return read_file(path);
    }
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// A process that is gone or only a zombie.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) {
    return true;
  }
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// A killed process may still be on its way out for a moment.
bool process_ends(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(LabNetwork, HostsReachEachOtherByNameAndTheClientReachesThem) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  auto& a = net.add_host("printer-a", "10.231.0.11");
  auto& b = net.add_host("printer-b", "10.231.0.12");
  const fs::path received = a.dir() / "received.txt";
  auto& sink = a.start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr", "CREATE:" + received.string()});
  ASSERT_TRUE(a.wait_for_tcp_listening(9100, &sink)) << sink.log();
  // b finds a through the lab hosts file, over the bridge.
  const auto sent = b.run({"sh", "-c", "echo from-b | socat -u - TCP:printer-a:9100"});
  EXPECT_EQ(sent.exit_code, 0) << sent.output;
  EXPECT_EQ(wait_for_file(received), "from-b\n");

  // The client reaches a host as well; an address that is not listening there refuses.
  auto& echo = b.start({"socat", "TCP-LISTEN:631,reuseaddr,fork", "EXEC:cat"});
  ASSERT_TRUE(b.wait_for_tcp_listening(631, &echo)) << echo.log();
  EXPECT_EQ(connect_result("10.231.0.12", 631, 20s), 0);
  EXPECT_EQ(connect_result("10.231.0.12", 632, 20s), ECONNREFUSED);
}

TEST(LabNetwork, EachHostHasItsOwnNameResolverFilesAndRun) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  auto& a = net.add_host("scanner-a", "10.231.0.21");
  net.add_host("scanner-b", "10.231.0.22");
  net.add_hosts_entry("10.231.0.50", "extra.lab");
  EXPECT_EQ(a.run({"hostname"}).output, "scanner-a\n");
  EXPECT_EQ(a.run({"cat", "/etc/resolv.conf"}).output,
            "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  const auto hosts = a.run({"getent", "ahostsv4", "scanner-b", "extra.lab", "lab-client"});
  EXPECT_NE(hosts.output.find("10.231.0.22"), std::string::npos) << hosts.output;
  EXPECT_NE(hosts.output.find("10.231.0.50"), std::string::npos) << hosts.output;
  EXPECT_NE(hosts.output.find("10.231.0.1 "), std::string::npos) << hosts.output;
  const auto hosts6 = a.run({"getent", "ahostsv6", "scanner-b"});
  EXPECT_NE(hosts6.output.find(net.host("scanner-b").address6()), std::string::npos) << hosts6.output;
  // The client resolves the lab names too.
  EXPECT_NE(run_command({"getent", "ahostsv4", "scanner-a"}).output.find("10.231.0.21"), std::string::npos);

  // /etc and /run of a host are its own: the client sees neither change.
  a.write_etc_file("tolv-lab-only.conf", "lp:sd=/tmp\n");
  EXPECT_EQ(a.run({"cat", "/etc/tolv-lab-only.conf"}).output, "lp:sd=/tmp\n");
  EXPECT_FALSE(fs::exists("/etc/tolv-lab-only.conf"));
  EXPECT_EQ(a.run({"sh", "-c", "touch /run/mine && ls /run"}).output, "mine\n");
  EXPECT_FALSE(fs::exists("/run/mine"));
  // The host's own links: lo and eth0 with its address.
  const auto links = a.run({"ip", "-o", "-4", "addr", "show", "dev", "eth0"});
  EXPECT_NE(links.output.find("10.231.0.21/24"), std::string::npos) << links.output;
}

TEST(LabNetwork, MulticastFromTheClientReachesAHostAndArpShowsIt) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  auto& a = net.add_host("mdns-a", "10.231.0.31");
  const fs::path got = a.dir() / "multicast.bin";
  auto& listener = a.start({"socat", "-u", "UDP4-RECV:5353,reuseaddr,ip-add-membership=224.0.0.251:eth0",
                            "CREATE:" + got.string()});
  ASSERT_TRUE(a.wait_for_udp_bound(5353, &listener)) << listener.log();

  // An unbound socket, as discovery code opens it: the default route picks lab0.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, "query", 5, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    seen = wait_for_file(got, 1s);
  }
  ::close(fd);
  EXPECT_EQ(seen.substr(0, 5), "query");

  // The host answered ARP for the reply path; the client's table names it.
  EXPECT_EQ(connect_result("10.231.0.31", 9, 20s), ECONNREFUSED);
  const auto arp = run_command({"arp", "-a"}, {}, 60s);
  EXPECT_NE(arp.output.find("mdns-a (10.231.0.31) at " + a.mac()), std::string::npos) << arp.output;
}

TEST(LabNetwork, SilentAddressHangsAndADisconnectedHostIsUnreachable) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  net.add_silent_address("ghost", "10.231.0.99");
  auto& other = net.add_host("other", "10.231.0.41");
  // No refusal and no ARP failure: the connect runs into the caller's own limit.
  EXPECT_EQ(connect_result("10.231.0.99", 631, 1500ms), ETIMEDOUT);
  // Hosts hold the same entry.
  const auto from_host = other.run({"ip", "neigh", "show", "10.231.0.99"});
  EXPECT_NE(from_host.output.find("PERMANENT"), std::string::npos) << from_host.output;

  EXPECT_EQ(connect_result("10.231.0.41", 631, 20s), ECONNREFUSED);
  other.set_connected(false);
  const int gone = connect_result("10.231.0.41", 631, 20s);
  EXPECT_TRUE(gone == EHOSTUNREACH || gone == ETIMEDOUT) << std::strerror(gone);
  other.set_connected(true);
  EXPECT_EQ(connect_result("10.231.0.41", 631, 20s), ECONNREFUSED);
}

TEST(LabNetwork, FirewallRulesRefuseOrDropWhatReachesAHost) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  auto& refusing = net.add_host("refusing", "10.231.0.51");
  auto& dropping = net.add_host("dropping", "10.231.0.52");
  for (LabHost* h : {&refusing, &dropping}) {
    auto& listener = h->start({"socat", "TCP-LISTEN:9100,reuseaddr,fork", "OPEN:/dev/null"});
    ASSERT_TRUE(h->wait_for_tcp_listening(9100, &listener)) << listener.log();
  }
  const std::string refused = refusing.refuse_tcp(9100);
  if (!refused.empty()) {
    GTEST_SKIP() << refused;
  }
  ASSERT_EQ(dropping.drop_everything(), "");
  EXPECT_EQ(connect_result("10.231.0.51", 9100, 20s), ECONNREFUSED);
  EXPECT_EQ(connect_result("10.231.0.52", 9100, 1500ms), ETIMEDOUT);
}

TEST(LabNetwork, TwentyPrintersServeTheSamePortOnTheirOwnAddresses) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  std::vector<LabHost*> printers;
  for (int i = 0; i < 20; ++i) {
    printers.push_back(&net.add_host("p" + std::to_string(i), "10.231.0." + std::to_string(100 + i)));
    printers.back()->start({"socat", "TCP-LISTEN:631,reuseaddr,fork", "SYSTEM:hostname"});
  }
  for (LabHost* p : printers) {
    ASSERT_TRUE(p->wait_for_tcp_listening(631)) << p->name();
    const auto answer = run_command({"socat", "-u", "TCP:" + p->address() + ":631", "-"}, {}, 30s);
    EXPECT_EQ(answer.output, p->name() + "\n");
  }
}

TEST(LabNetwork, TearDownEndsEveryProcessAlsoAfterAKilledTest) {
  TempDir dir;
  const fs::path pid_file = dir / "daemon.pid";
  // A test process that builds a network, leaves a daemon that forked away, and is killed.
  const pid_t test = fork();
  if (test == 0) {
    // Its own client namespace, also when this process already is in the lab.
    if (in_private_lab() ? unshare(CLONE_NEWNET) != 0 : !enter_private_lab().empty()) {
      _exit(2);
    }
    try {
      LabNetwork net;
      auto& h = net.add_host("doomed", "10.231.0.61");
      h.run({"sh", "-c", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > " + pid_file.string()});
      for (;;) {
        pause();
      }
    } catch (...) {
      _exit(3);
    }
  }
  const std::string pid_text = wait_for_file(pid_file);
  const pid_t daemon = pid_text.empty() ? -1 : static_cast<pid_t>(std::stol(pid_text));
  ::kill(test, SIGKILL);
  int status = 0;
  ::waitpid(test, &status, 0);
  TOLV_ENTER_LAB();
  ASSERT_GT(daemon, 0) << "the killed test did not start its daemon";
  EXPECT_FALSE(process_gone(daemon)) << "the daemon should have outlived its test";

  {
    // The next network ends what the killed one left, then ends its own at tear-down.
    std::optional<LabNetwork> net;
    net.emplace();
    EXPECT_TRUE(process_ends(daemon));
    auto& h = net->add_host("kept", "10.231.0.62");
    h.run({"sh", "-c", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > " + pid_file.string() + ".2"});
    auto& peer = h.start({"sleep", "1000"});
    const pid_t peer_pid = peer.pid();
    const pid_t second = static_cast<pid_t>(std::stol(wait_for_file(pid_file.string() + ".2")));
    EXPECT_FALSE(process_gone(second));
    net.reset();
    EXPECT_TRUE(process_ends(second));
    EXPECT_TRUE(process_ends(peer_pid));
  }
  EXPECT_NE(run_command({"ip", "link", "show", "lab0"}).exit_code, 0);
}

}  // namespace
}  // namespace tolv_test
