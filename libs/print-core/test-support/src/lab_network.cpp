/*
 * Builds a small virtual network for one test process: a bridge in its own network namespace, the
 * client's lab0 link, and hosts with their own network, mount and host name namespaces. A forked
 * holder process keeps each set of namespaces alive, and descriptors opened on them form the place
 * that commands and peers join. The LabNetwork constructor enters the private lab and builds
 * bridge and client; add_host then adds a holder, a link and addresses. Tear-down ends the hosts'
 * processes, then their holders, then the bridge. Recorded namespace numbers let a later run clean
 * up after a killed one.
 */
#include "tolv_test/lab_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolv_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFolderPrefix = "tolv-lab-net-";
// The hardware address of every silent address: nobody on the bridge owns it.
constexpr const char* kSilentMac = "02:00:00:00:de:ad";

std::string ip_program() {
  static const std::string path = [] {
    const std::string found = find_program("ip");
    return found.empty() ? std::string("ip") : found;
  }();
  return path;
}

void must_succeed(const CommandResult& result, const std::string& what) {
  if (result.exit_code != 0) {
    throw std::runtime_error("lab network: " + what + " failed: " + result.output);
  }
}

// Runs `ip -batch` with the lines inside the place's namespaces.
void ip_batch(const fs::path& file, const std::vector<std::string>& lines, const ChildPlace& place,
              const std::string& what) {
  // One ip process runs the lines in order and stops at the first that fails. The file is written
  // from the test's side and can be read inside a host too, since its mount namespace starts as a
  // copy of the test's.
  std::string text;
  for (const auto& line : lines) {
    text += line + '\n';
  }
  std::ofstream(file, std::ios::trunc) << text;
  must_succeed(run_command({ip_program(), "-batch", file.string()}, {}, 30s, place),
               what + " (" + text + ")");
}

struct Ipv4Net {
  std::uint32_t network = 0;
  std::uint32_t mask = 0;
};

std::uint32_t parse_ipv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
    throw std::runtime_error("lab network: not an IPv4 address: " + text);
  }
  return ntohl(a.s_addr);
}

Ipv4Net parse_subnet(const std::string& cidr, int& prefix_length) {
  const auto slash = cidr.find('/');
  if (slash == std::string::npos) {
    throw std::runtime_error("lab network: subnet needs a prefix length: " + cidr);
  }
  prefix_length = std::stoi(cidr.substr(slash + 1));
  // The limits keep the shift below defined, since a prefix of 0 would shift 32 bits by 32, and
  // leave at least two host addresses: a /30 has four, less network and broadcast.
  if (prefix_length < 8 || prefix_length > 30) {
    throw std::runtime_error("lab network: prefix length out of range: " + cidr);
  }
  Ipv4Net net;
  net.mask = ~std::uint32_t{0} << (32 - prefix_length);
  net.network = parse_ipv4(cidr.substr(0, slash)) & net.mask;
  return net;
}

// The lab's IPv6 address for an IPv4 one: the prefix and the 32 bits in two groups.
std::string ipv6_for(const std::string& prefix, std::uint32_t v4) {
  if (prefix.empty()) {
    return {};
  }
  char groups[16];
  std::snprintf(groups, sizeof groups, "%x:%x", (v4 >> 16) & 0xffff, v4 & 0xffff);
  return prefix + groups;
}

// stat follows a link below /proc/PID/ns to the namespace itself, whose inode number identifies it
// while it exists; 0 stands for a process that is gone or unreadable.
ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool is_zombie(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name in parentheses may itself hold spaces or a ')', so the last one counts; the
  // state letter stands two characters after it, as in "42 (a) b) Z".
  const auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// Processes other than this one whose namespaces match, keyed by net namespace inode (and, when
// `mounts` is not empty, with the mount namespace among them too).
std::vector<pid_t> processes_in(const std::set<ino_t>& nets, const std::set<ino_t>& mounts = {}) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid() || is_zombie(name)) {
      continue;
    }
    const ino_t net = inode_of("/proc/" + name + "/ns/net");
    if (net == 0 || nets.count(net) == 0) {
      continue;
    }
    if (!mounts.empty() && mounts.count(inode_of("/proc/" + name + "/ns/mnt")) == 0) {
      continue;
    }
    found.push_back(pid);
  }
  return found;
}

// SIGTERM, a short grace, then SIGKILL until nothing is left (killed processes may leave
// children that only a later pass sees). Zombies do not count: their parents reap them.
void end_processes_in(const std::set<ino_t>& nets, const std::set<ino_t>& mounts = {},
                      const std::set<pid_t>& spare = {}) {
  // Scans /proc anew on each call, so processes forked since the last pass are found too.
  auto victims = [&] {
    std::vector<pid_t> out;
    for (pid_t pid : processes_in(nets, mounts)) {
      if (spare.count(pid) == 0) {
        out.push_back(pid);
      }
    }
    return out;
  };
  auto left = victims();
  for (pid_t pid : left) {
    ::kill(pid, SIGTERM);
  }
  const auto grace = std::chrono::steady_clock::now() + 500ms;
  while (!left.empty() && std::chrono::steady_clock::now() < grace) {
    std::this_thread::sleep_for(20ms);
    left = victims();
  }
  for (int pass = 0; pass < 50 && !left.empty(); ++pass) {
    for (pid_t pid : left) {
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(20ms);
    left = victims();
  }
}

// A test process that was killed may leave daemons that forked away from their parent (so the
// parent-death signal missed them). Its folder records the namespaces it made; once the process
// is gone, whatever still runs in those namespaces is ended and the folder removed. A process
// counts only when both its network and its mount namespace were recorded, so a namespace
// number that the kernel has since given to someone else is not enough to be hit.
void end_what_killed_networks_left() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix)) {
      continue;
    }
    const std::size_t start = std::strlen(kFolderPrefix);
    const std::string pid = name.substr(start, name.find('-', start) - start);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Goes on only when the owner is surely gone: success or an error such as EPERM means that the
    // pid is in use.
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) {
      continue;
    }
    std::set<ino_t> nets;
    std::set<ino_t> mounts;
    std::ifstream records(entry.path() / "namespaces");
    unsigned long long net = 0;
    unsigned long long mount = 0;
    while (records >> net >> mount) {
      nets.insert(static_cast<ino_t>(net));
      mounts.insert(static_cast<ino_t>(mount));
    }
    // Both sets must be filled, because processes_in takes an empty mount set as "do not check"
    // and would then match on the network number alone.
    if (!nets.empty() && !mounts.empty()) {
      end_processes_in(nets, mounts);
    }
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// Descriptors of a holder's namespaces. They keep the namespaces alive just as the process does,
// so stop_holder has to close them as well; for the bridge, mount_fd and uts_fd stay at -1.
struct Holder {
  pid_t pid = -1;
  int net_fd = -1;
  int mount_fd = -1;
  int uts_fd = -1;
};

void write_proc_file(const char* path, const char* value) {
  // A missing file, as on a kernel without IPv6, is passed over. Paths below /proc/sys/net act on
  // the caller's own network namespace.
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, value, std::strlen(value));
    ::close(fd);
  }
}

// A child that makes fresh namespaces and then only holds them: the host's processes join
// them. With `etc_dir`, it also gets a mount namespace with a private /etc overlay (changes
// land in etc_dir/upper), a tmpfs on /run, its own sysfs, and a UTS namespace named `hostname`.
// It ends with the thread that made it, or when told to.
Holder start_holder(const fs::path& etc_dir, const std::string& hostname) {
  const bool host = !etc_dir.empty();
  std::string overlay;
  if (host) {
    fs::create_directories(etc_dir / "upper");
    fs::create_directories(etc_dir / "work");
    overlay =
        "lowerdir=/etc,upperdir=" + (etc_dir / "upper").string() + ",workdir=" + (etc_dir / "work").string();
  }
  // The child reports through this pipe: '+' when all is set up, or the letter of the step that
  // failed.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    throw std::runtime_error("lab network: pipe failed");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    throw std::runtime_error("lab network: fork failed");
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(1);
    }
    close(ready[0]);
    auto fail = [&](char step) {
      [[maybe_unused]] const ssize_t n = ::write(ready[1], &step, 1);
      _exit(1);
    };
    if (unshare(CLONE_NEWNET | (host ? CLONE_NEWNS | CLONE_NEWUTS : 0)) != 0) {
      fail('u');
    }
    // Links made here are usable at once, without waiting for duplicate address detection.
    write_proc_file("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    if (host) {
      if (sethostname(hostname.data(), hostname.size()) != 0) {
        fail('h');
      }
      if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail('p');
      }
      // The lower /etc is the lab's overlay, copied along with the mount namespace, so a host
      // starts from the lab's files and writes into its own upper folder.
      if (mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0) {
        fail('e');
      }
      if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        fail('r');
      }
      // Tools that read /sys/class/net see the host's own links.
      if (umount2("/sys", MNT_DETACH) == 0) {
        mount("sysfs", "/sys", "sysfs", 0, nullptr);
      }
    }
    const char ok = '+';
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
    close(ready[1]);
    // The namespaces and the /proc/PID paths used by LabHost need this process alive, so it sleeps
    // until it is killed.
    for (;;) {
      pause();
    }
  }
  // With the parent's write end closed, a child that dies without a word shows as a read of 0
  // bytes.
  close(ready[1]);
  char answer = 0;
  ssize_t got = 0;
  do {
    got = ::read(ready[0], &answer, 1);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  if (got != 1 || answer != '+') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(std::string("lab network: namespace holder failed at step '") + answer + "'");
  }
  Holder h;
  h.pid = pid;
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
  // Opened only after the '+': before unshare, these links would still lead to the parent's
  // namespaces.
  h.net_fd = ::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
  if (host) {
    h.mount_fd = ::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
    h.uts_fd = ::open((ns + "uts").c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (h.net_fd < 0 || (host && (h.mount_fd < 0 || h.uts_fd < 0))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("lab network: cannot open the holder's namespaces");
  }
  return h;
}

void stop_holder(pid_t& pid, std::initializer_list<int*> fds) {
  // Setting each descriptor and the pid to -1 makes a second call do nothing. The holder gets
  // SIGKILL at once, since it has nothing to save, and is reaped so that no zombie stays.
  for (int* fd : fds) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

// "/proc/net/tcp"-style tables: "sl local_address rem_address st ...", the local port in hex.
bool socket_in_tables(pid_t pid, const std::vector<std::string>& tables, int port, const std::string& state) {
  char wanted[8];
  // Port 631 is 0x277 and becomes ":0277". Reading /proc/PID/net shows the namespace of that
  // process, so nothing has to be joined or connected to.
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  for (const auto& table : tables) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st;
      if (fields >> slot >> local >> remote >> st && st == state && local.size() > 5 &&
          local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool wait_until(const std::function<bool()>& ready, PeerProcess* peer, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) {
      return true;
    }
    // Checked after ready(), so a condition met by a peer that has just exited still counts. Pass
    // null for a program that forks into the background, or its launcher's exit can end the wait.
    if (peer != nullptr && !peer->running()) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void write_through(const fs::path& path, const std::string& contents) {
  // Seen through /proc/PID/root on a loaded machine, an existing folder has been reported as
  // "File exists" by create_directories; the open below fails if the folder is really missing.
  std::error_code made;
  fs::create_directories(path.parent_path(), made);
  std::error_code ignored;
  fs::remove(path, ignored);  // a link in the lower /etc must not be followed
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) {
    throw std::runtime_error("lab network: cannot write " + path.string());
  }
}

// One network at a time per test process: they would share the client's lab0.
bool g_network_alive = false;

const std::string kResolvConf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// LabHost

LabHost::~LabHost() {
  // Processes go first, while holder_ is still valid as the one to spare; the holder follows, and
  // the namespaces end with it.
  end_processes();
  stop_holder(holder_, {&net_fd_, &mount_fd_, &uts_fd_});
}

std::string LabHost::net_namespace_path() const { return "/proc/" + std::to_string(holder_) + "/ns/net"; }

// The path leads through the holder's root into its mount namespace: with holder 321, "/etc/hosts"
// becomes /proc/321/root/etc/hosts. relative_path drops the leading slash, since joining an
// absolute path would replace everything before it. Valid only while the holder runs.
fs::path LabHost::path_in_host(const std::string& absolute_path) const {
  return fs::path("/proc/" + std::to_string(holder_) + "/root") / fs::path(absolute_path).relative_path();
}

CommandResult LabHost::run(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           std::chrono::seconds timeout) const {
  std::vector<std::string> resolved = argv;
  if (!resolved.empty()) {
    const std::string path = find_program(resolved[0]);
    if (!path.empty()) {
      resolved[0] = path;
    }
  }
  return run_command(resolved, env, timeout, place());
}

PeerProcess& LabHost::start(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env, const std::string& log_name,
                            const fs::path& working_dir) {
  if (argv.empty()) {
    throw std::runtime_error("lab host: nothing to start");
  }
  std::vector<std::string> resolved = argv;
  const std::string path = find_program(resolved[0]);
  if (!path.empty()) {
    resolved[0] = path;
  }
  const std::string log =
      log_name.empty() ? fs::path(argv[0]).filename().string() + "-" + std::to_string(peers_.size()) + ".log"
                       : log_name;
  // The host owns the peer, and end_processes destroys it, so the returned reference must not be
  // used after that.
  peers_.push_back(PeerProcess::start(resolved, env, dir_ / log, working_dir, place()));
  return peers_.back();
}

void LabHost::write_etc_file(const std::string& relative_path, const std::string& contents) const {
  write_through(path_in_host("/etc/" + relative_path), contents);
}

void LabHost::bind_mount(const fs::path& source, const std::string& target) const {
  const fs::path inside = path_in_host(target);
  std::error_code ec;
  // A bind mount needs an existing target of the same kind as the source, so a folder or an empty
  // file is made first, from outside through the holder's root.
  if (!fs::exists(inside, ec)) {
    if (fs::is_directory(source, ec)) {
      fs::create_directories(inside);
    } else {
      fs::create_directories(inside.parent_path());
      std::ofstream touch(inside);
    }
  }
  must_succeed(run({"mount", "--bind", source.string(), target}), "bind mount on " + target + " in " + name_);
}

void LabHost::mount_tmpfs(const std::string& target) const {
  fs::create_directories(path_in_host(target));
  must_succeed(run({"mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", target}), "tmpfs on " + target);
}

void LabHost::add_address(const std::string& cidr) const {
  const bool v6 = cidr.find(':') != std::string::npos;
  std::vector<std::string> argv = {ip_program(), v6 ? "-6" : "-4", "addr", "add", cidr, "dev", "eth0"};
  if (v6) {
    argv.push_back("nodad");
  }
  must_succeed(run(argv), "address " + cidr + " on " + name_);
}

// Returns an empty string on success and the reason otherwise, so a test can skip where nft is
// missing. The static counter gives each script a file of its own.
std::string LabHost::nft(const std::string& script) const {
  const std::string program = find_program("nft");
  if (program.empty()) {
    return "nft is not installed";
  }
  static int counter = 0;
  const fs::path file = dir_ / ("rules-" + std::to_string(++counter) + ".nft");
  std::ofstream(file, std::ios::trunc) << script;
  const auto result = run({program, "-f", file.string()});
  return result.exit_code == 0 ? std::string() : "nft failed: " + result.output;
}

// Despite its name it refuses UDP as well: with port 631 the rules are "tcp dport 631 reject with
// tcp reset" and "udp dport 631 reject"; a port of 0 or less covers all ports. A client sees a
// prompt refusal, unlike with drop_everything.
std::string LabHost::refuse_tcp(int port) const {
  const std::string tcp = port > 0 ? "tcp dport " + std::to_string(port) : "meta l4proto tcp";
  const std::string udp = port > 0 ? "udp dport " + std::to_string(port) : "meta l4proto udp";
  return nft(
      "table inet tolv_refuse {\n  chain input {\n    type filter hook input priority 0; policy accept;\n   "
      " " +
      tcp + " reject with tcp reset\n    " + udp + " reject\n  }\n}\n");
}

// Incoming packets vanish without an answer, so clients run into their time-outs. The inet family
// does not cover ARP, so IPv4 neighbours still find the host's hardware address; loopback stays
// open for its own processes.
std::string LabHost::drop_everything() const {
  return nft(
      "table inet tolv_drop {\n  chain input {\n    type filter hook input priority 0; policy drop;\n"
      "    iif lo accept\n  }\n}\n");
}

void LabHost::set_connected(bool connected) {
  // Acts on the bridge's end of the link, like pulling a cable at the switch; no command runs
  // inside the host.
  must_succeed(
      network_->run_in_bridge({ip_program(), "link", "set", bridge_port_, connected ? "up" : "down"}),
      "link of " + name_);
  if (!connected) {
    // The client forgets the host's hardware address, so the next packet asks for it anew.
    run_command({ip_program(), "neigh", "flush", "to", address_, "dev", LabNetwork::kClientInterface});
  }
}

bool LabHost::tcp_listening(int port) const { return socket_in_tables(holder_, {"tcp", "tcp6"}, port, "0A"); }

// An unconnected UDP socket shows state 07 (closed) in the tables.
bool LabHost::udp_bound(int port) const { return socket_in_tables(holder_, {"udp", "udp6"}, port, "07"); }

bool LabHost::wait_for_tcp_listening(int port, PeerProcess* peer, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return tcp_listening(port); }, peer, timeout);
}

bool LabHost::wait_for_udp_bound(int port, PeerProcess* peer, std::chrono::milliseconds timeout) const {
  return wait_until([&] { return udp_bound(port); }, peer, timeout);
}

void LabHost::end_processes() {
  if (net_inode_ != 0) {
    // The holder is spared, so the namespaces, links and mounts stay and new peers can be started
    // afterwards.
    end_processes_in({net_inode_}, {}, {holder_});
  }
  peers_.clear();  // reaps them
}

// ---------------------------------------------------------------------------------------------
// LabNetwork

LabNetwork::LabNetwork(LabNetworkOptions options) : options_(std::move(options)) {
  const std::string reason = enter_private_lab();
  if (!reason.empty()) {
    throw std::runtime_error("lab network needs the private lab: " + reason);
  }
  const Ipv4Net net = parse_subnet(options_.subnet, prefix_length_);
  if ((parse_ipv4(options_.client_address) & net.mask) != net.network) {
    throw std::runtime_error("lab network: the client address is outside " + options_.subnet);
  }
  // Checked outside the try block: tear_down deletes the client link, which here would belong to
  // the network that is already alive.
  if (g_network_alive) {
    throw std::runtime_error("lab network: this test process already has one");
  }
  try {
    build();
  } catch (...) {
    // The destructor does not run when a constructor throws, so what build has made so far is
    // undone here.
    tear_down();
    throw;
  }
  g_network_alive = true;
}

void LabNetwork::build() {
  end_what_killed_networks_left();
  // A network of this process whose bridge namespace is still going away left its link.
  run_command({ip_program(), "link", "del", kClientInterface}, {}, 10s);
  std::random_device rd;
  dir_ = fs::temp_directory_path() / (kFolderPrefix + std::to_string(getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir_);
  // Daemons that drop root still read their configuration below it.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The client's own namespaces: what is left in them after a killed test goes too.
  std::ofstream(dir_ / "namespaces", std::ios::app)
      << inode_of("/proc/self/ns/net") << ' ' << inode_of("/proc/self/ns/mnt") << '\n';

  const Holder bridge = start_holder({}, {});
  bridge_holder_ = bridge.pid;
  bridge_net_fd_ = bridge.net_fd;
  const ChildPlace bridge_place{bridge_net_fd_, -1, -1};
  // With snooping off, the bridge floods multicast to its ports, so discovery packets reach the
  // hosts without a multicast querier.
  ip_batch(dir_ / "bridge.ip",
           {"link set lo up", "link add br0 type bridge mcast_snooping 0", "link set br0 up"}, bridge_place,
           "bridge");
  // New interfaces take the default at creation, so it is set before the client link exists.
  write_proc_file("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
  const std::string bridge_pid = std::to_string(bridge_holder_);
  // A veth pair works like a cable: one end, the client's, stays in the test's namespace and the
  // other, c0, is made directly in the bridge's.
  must_succeed(run_command({ip_program(), "link", "add", kClientInterface, "type", "veth", "peer", "name",
                            "c0", "netns", bridge_pid}),
               "client link");
  ip_batch(dir_ / "bridge-client.ip", {"link set c0 master br0", "link set c0 up"}, bridge_place,
           "client port");
  const std::string plen = std::to_string(prefix_length_);
  // The /4 route sends IPv4 multicast out through lab0 even without a default route.
  std::vector<std::string> client = {"addr add " + options_.client_address + "/" + plen + " dev lab0",
                                     "link set lab0 up", "route replace 224.0.0.0/4 dev lab0"};
  if (options_.client_default_route) {
    client.push_back("route replace default dev lab0");
  }
  client_address6_ = ipv6_for(options_.ipv6_prefix, parse_ipv4(options_.client_address));
  if (!client_address6_.empty()) {
    client.push_back("addr add " + client_address6_ + "/64 dev lab0 nodad");
  }
  ip_batch(dir_ / "client.ip", client, {}, "client");
  write_hosts_files();
}

LabNetwork::~LabNetwork() {
  tear_down();
  g_network_alive = false;
}

// Also runs on a half-built network, so the steps cope with missing parts: hosts with a zero inode
// are left out of the sweep, stop_holder ignores negative values and dir_ may be empty.
void LabNetwork::tear_down() noexcept {
  // Every host's processes at once, then the holders: the namespaces go with their last process.
  std::set<ino_t> nets;
  std::set<pid_t> holders;
  for (const auto& h : hosts_) {
    if (h->net_inode_ != 0) {
      nets.insert(h->net_inode_);
    }
    holders.insert(h->holder_);
  }
  if (!nets.empty()) {
    end_processes_in(nets, {}, holders);
  }
  hosts_.clear();
  stop_holder(bridge_holder_, {&bridge_net_fd_});
  // The client's end of its link goes with the bridge namespace; deleting it now keeps a second
  // network in the same process from finding it.
  try {
    // The method is noexcept, so an exception that left it would end the test process; both calls
    // here are best effort.
    run_command({ip_program(), "link", "del", kClientInterface}, {}, 10s);
    set_lab_hosts({});
  } catch (const std::exception&) {
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

LabHost& LabNetwork::add_host(const std::string& name, const std::string& address) {
  int plen = 0;
  const Ipv4Net net = parse_subnet(options_.subnet, plen);
  const std::uint32_t value = parse_ipv4(address);
  if ((value & net.mask) != net.network || value == net.network || (value | net.mask) == ~std::uint32_t{0}) {
    throw std::runtime_error("lab network: " + address + " is not a host address of " + options_.subnet);
  }
  // The name becomes a folder, the host name and a field in the hosts files, which a slash or
  // white space would break.
  if (name.empty() || name.find_first_of(" \t\n/") != std::string::npos) {
    throw std::runtime_error("lab network: unusable host name '" + name + "'");
  }
  if (address == options_.client_address) {
    throw std::runtime_error("lab network: " + address + " is the client's address");
  }
  for (const auto& h : hosts_) {
    if (h->address_ == address || h->name_ == name) {
      throw std::runtime_error("lab network: " + name + " / " + address + " is already in use");
    }
  }
  for (const auto& [silent_address, silent_name] : silent_) {
    if (silent_address == address) {
      throw std::runtime_error("lab network: " + address + " is a silent address");
    }
  }
  auto host = std::unique_ptr<LabHost>(new LabHost());
  host->name_ = name;
  host->address_ = address;
  host->network_ = this;
  host->dir_ = dir_ / name;
  fs::create_directories(host->dir_);
  fs::permissions(host->dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:31:%02x:%02x:%02x:%02x", (value >> 24) & 0xff, (value >> 16) & 0xff,
                (value >> 8) & 0xff, value & 0xff);
  host->mac_ = mac;
  host->bridge_port_ = "p" + std::to_string(next_port_++);

  const Holder holder = start_holder(host->dir_ / "etc", name);
  host->holder_ = holder.pid;
  host->net_fd_ = holder.net_fd;
  host->mount_fd_ = holder.mount_fd;
  host->net_inode_ = inode_of("/proc/" + std::to_string(holder.pid) + "/ns/net");
  // Recorded as soon as the holder exists, so that a later run can end the host's processes if
  // this one is killed.
  std::ofstream(dir_ / "namespaces", std::ios::app)
      << host->net_inode_ << ' ' << inode_of("/proc/" + std::to_string(holder.pid) + "/ns/mnt") << '\n';
  host->uts_fd_ = holder.uts_fd;
  LabHost& added = *host;
  // The network owns the host before links are made, so a step below that throws leaves it for
  // tear_down to end. The reference stays valid, since moving the pointer does not move the host.
  hosts_.push_back(std::move(host));

  // Both ends are made straight in their target namespaces, so no eth0 has to pass through the
  // client's.
  must_succeed(run_command({ip_program(), "link", "add", added.bridge_port_, "netns",
                            std::to_string(bridge_holder_), "type", "veth", "peer", "name", "eth0", "address",
                            added.mac_, "netns", std::to_string(added.holder_)}),
               "link of " + name);
  ip_batch(added.dir_ / "bridge.ip",
           {"link set " + added.bridge_port_ + " master br0", "link set " + added.bridge_port_ + " up"},
           ChildPlace{bridge_net_fd_, -1, -1}, "bridge port of " + name);
  // eth0 has to be up before its route can be added; without a gateway, the host looks for any
  // other address directly on the link.
  std::vector<std::string> lines = {
      "link set lo up", "addr add " + address + "/" + std::to_string(prefix_length_) + " dev eth0",
      "link set eth0 up", "route add default dev eth0"};
  added.address6_ = ipv6_for(options_.ipv6_prefix, value);
  if (!added.address6_.empty()) {
    lines.push_back("addr add " + added.address6_ + "/64 dev eth0 nodad");
  }
  // Covers silent addresses added before this host; add_silent_address handles the hosts that
  // exist by then.
  for (const auto& [silent_address, silent_name] : silent_) {
    lines.push_back("neigh replace " + silent_address + " lladdr " + kSilentMac + " dev eth0 nud permanent");
  }
  ip_batch(added.dir_ / "host.ip", lines, added.place(), "links of " + name);
  write_through(added.path_in_host("/etc/resolv.conf"), kResolvConf);
  write_hosts_files();
  return added;
}

// Makes an address that swallows packets: a fixed neighbour entry points to a hardware address
// nobody has, so no ARP request fails and a connection attempt runs into its time-out instead of
// an early "host unreachable".
void LabNetwork::add_silent_address(const std::string& name, const std::string& address) {
  int plen = 0;
  const Ipv4Net net = parse_subnet(options_.subnet, plen);
  if ((parse_ipv4(address) & net.mask) != net.network) {
    throw std::runtime_error("lab network: " + address + " is outside " + options_.subnet);
  }
  for (const auto& h : hosts_) {
    if (h->address_ == address) {
      throw std::runtime_error("lab network: " + address + " belongs to " + h->name_);
    }
  }
  silent_.emplace_back(address, name);
  add_silent_neighbour(address, kClientInterface, {});
  for (const auto& h : hosts_) {
    add_silent_neighbour(address, "eth0", h->place());
  }
  write_hosts_files();
}

void LabNetwork::add_silent_neighbour(const std::string& address, const std::string& device,
                                      const ChildPlace& place) const {
  must_succeed(run_command({ip_program(), "neigh", "replace", address, "lladdr", kSilentMac, "dev", device,
                            "nud", "permanent"},
                           {}, 30s, place),
               "neighbour entry for " + address);
}

// names may hold several names separated by spaces; the entry lasts as long as the network.
void LabNetwork::add_hosts_entry(const std::string& address, const std::string& names) {
  extra_hosts_.emplace_back(address, names);
  write_hosts_files();
}

// Rebuilds the hosts files of the client and of each host from the current lists, so hosts, silent
// addresses and extra entries may be added in any order and earlier hosts learn later names.
void LabNetwork::write_hosts_files() {
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back(options_.client_address, "lab-client");
  if (!client_address6_.empty()) {
    entries.emplace_back(client_address6_, "lab-client");
  }
  for (const auto& h : hosts_) {
    entries.emplace_back(h->address_, h->name_);
    if (!h->address6_.empty()) {
      entries.emplace_back(h->address6_, h->name_);
    }
  }
  for (const auto& [address, name] : silent_) {
    entries.emplace_back(address, name);
  }
  entries.insert(entries.end(), extra_hosts_.begin(), extra_hosts_.end());
  set_lab_hosts(entries);
  std::string text = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [address, names] : entries) {
    text += address + ' ' + names + '\n';
  }
  for (const auto& h : hosts_) {
    write_through(h->path_in_host("/etc/hosts"), text);
  }
}

LabHost& LabNetwork::host(const std::string& name) {
  for (const auto& h : hosts_) {
    if (h->name_ == name) {
      return *h;
    }
  }
  throw std::runtime_error("lab network: no host named " + name);
}

std::vector<LabHost*> LabNetwork::hosts() {
  std::vector<LabHost*> out;
  for (const auto& h : hosts_) {
    out.push_back(h.get());
  }
  return out;
}

// Joins the bridge's network namespace alone; files and host name stay the test's.
CommandResult LabNetwork::run_in_bridge(const std::vector<std::string>& argv) const {
  std::vector<std::string> resolved = argv;
  if (!resolved.empty()) {
    const std::string path = find_program(resolved[0]);
    if (!path.empty()) {
      resolved[0] = path;
    }
  }
  return run_command(resolved, {}, 30s, ChildPlace{bridge_net_fd_, -1, -1});
}

}  // namespace tolv_test
