/*
 * Moves a root test process into private network and mount namespaces, the lab, and starts,
 * watches and ends programs there. enter_private_lab must run before any other thread starts; it
 * sets the globals that the /etc, tmpfs and cleanup helpers check, and registers an exit handler.
 * run_command and PeerProcess::start both fork into exec_child, which can join other namespaces
 * through a ChildPlace. The first collects output until the program ends; the second returns a
 * handle whose destructor ends the process group. The port and file helpers let tests wait for
 * such a peer and inspect it.
 */
#include "tolv_test/lab.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolv_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Goes up once /etc is an overlay; the helpers that write to /etc or mount a tmpfs refuse to run
// while it is false.
bool g_in_lab = false;
fs::path g_lab_etc;
pid_t g_lab_process = -1;  // the process that entered the lab

// The pointers alias the strings in argv, so argv must outlive the result and stay unchanged;
// execvp needs the closing null pointer.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    out.push_back(const_cast<char*>(a.c_str()));
  }
  out.push_back(nullptr);
  return out;
}

// Child side of fork: environment, output and program.
[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env, int out_fd,
                             const fs::path& working_dir, const ChildPlace& place, pid_t parent) {
  // A group of its own lets kill(-pid) reach what the program forks, without hitting the test
  // process.
  setpgid(0, 0);
  if (place.net_fd >= 0 || place.mount_fd >= 0 || place.uts_fd >= 0) {
    // A peer in a lab host must not outlive a test that was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call; one that died earlier
    // shows as a changed parent pid.
    if (getppid() != parent) {
      _exit(125);
    }
    if (place.net_fd >= 0 && setns(place.net_fd, CLONE_NEWNET) != 0) {
      _exit(124);
    }
    // Joining a mount namespace resets the working directory to its root, so chdir comes later,
    // and execvp then finds the program in the host's view of the files.
    if (place.mount_fd >= 0 && setns(place.mount_fd, CLONE_NEWNS) != 0) {
      _exit(124);
    }
    if (place.uts_fd >= 0 && setns(place.uts_fd, CLONE_NEWUTS) != 0) {
      _exit(124);
    }
  }
  for (const auto& [key, value] : env) {
    setenv(key.c_str(), value.c_str(), 1);
  }
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
  }
  if (out_fd >= 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
  }
  if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) {
    _exit(126);
  }
  auto args = c_argv(argv);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the atexit handlers and stdio buffers inherited
  // from the test process, which are the parent's to run and flush.
  _exit(127);
}

void must_run(const std::vector<std::string>& argv) {
  const auto result = run_command(argv);
  if (result.exit_code != 0) {
    std::string line;
    for (const auto& a : argv) {
      line += a + " ";
    }
    throw std::runtime_error("lab command failed: " + line + ": " + result.output);
  }
}

// The inode of a process's network namespace; 0 when it cannot be read (gone, or not ours to see).
ino_t network_namespace_of(const std::string& pid) {
  struct stat info {};
  return ::stat(("/proc/" + pid + "/ns/net").c_str(), &info) == 0 ? info.st_ino : 0;
}

// A test process that was killed (a time-out, an abort) left its lab folder behind; its
// mounts went with its namespace, so the folder of a process that no longer runs can go.
void remove_folders_of_ended_labs() {
  const std::string prefix = "tolv-lab-etc-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) {
      continue;
    }
    // Takes the digits between the prefix and the next dash: in "tolv-lab-etc-1234-99" the prefix
    // has 13 characters and the dash is at index 17, so four characters give "1234".
    const std::string pid = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Signal 0 only probes. A failure such as EPERM still means that the process exists, so ESRCH
    // alone allows removal; a reused pid keeps the folder for a later run.
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

// At the exit of the test process: nothing it started may outlive it, daemons included.
void at_lab_exit() {
  if (getpid() == g_lab_process) {
    end_lab_processes();
  }
  leave_private_lab();
}

}  // namespace

bool enter_lab_for_benchmark(const char* name) {
  const std::string reason = enter_private_lab();
  if (!reason.empty()) {
    std::fprintf(stderr, "%s skipped: %s\n", name, reason.c_str());
  }
  return reason.empty();
}

// Returns an empty string on success, or at once when the lab is already entered; otherwise the
// reason, for the caller to skip or fail on. Extra threads abort the process instead.
std::string enter_private_lab() {
  if (g_in_lab) {
    return {};
  }
  if (geteuid() != 0) {
    return "lab tests need root for private network namespaces";
  }
  // Namespaces belong to threads: a thread started before this call (a runtime's worker pool,
  // say) would stay in the machine's own network and reach it from the test. Refuse loudly.
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
    ++threads;
  }
  if (threads != 1) {
    std::fprintf(stderr,
                 "enter_private_lab: %zu threads already run; enter the lab before starting any thread "
                 "(create the Runtime after TOLV_ENTER_LAB)\n",
                 threads);
    std::abort();
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return std::string("cannot create private namespaces: ") + std::strerror(errno);
  }
  // Mounts made from here on stay inside this process's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  }
  try {
    must_run({"ip", "link", "set", "lo", "up"});
    remove_folders_of_ended_labs();
    std::random_device rd;
    g_lab_etc =
        fs::temp_directory_path() / ("tolv-lab-etc-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(g_lab_etc / "upper");
    fs::create_directories(g_lab_etc / "work");
    g_lab_process = getpid();
    // Registered before the mount, so the folder goes at exit even when the overlay fails.
    std::atexit(at_lab_exit);
    // /etc becomes an overlay whose changes land in the lab's own folder: peers find the files
    // they expect there (hosts.lpd, printcap, ...) and the machine's /etc stays untouched.
    const std::string options = "lowerdir=/etc,upperdir=" + (g_lab_etc / "upper").string() +
                                ",workdir=" + (g_lab_etc / "work").string();
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
      throw std::runtime_error(std::string("cannot overlay /etc: ") + std::strerror(errno));
    }
    // Must precede the next two calls, which throw while the flag is false.
    g_in_lab = true;
    set_lab_hosts({});
    // Nothing listens on port 53 here: lookups of unknown names fail at once.
    set_lab_etc_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

bool in_private_lab() { return g_in_lab; }

void leave_private_lab() {
  if (!g_lab_etc.empty()) {
    // Unmounting comes first because the overlay still uses the folder; the detach works even
    // while files below /etc are open.
    umount2("/etc", MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(g_lab_etc, ignored);
  }
}

void end_lab_processes() {
  if (!g_in_lab || getpid() != g_lab_process) {
    return;
  }
  // Matches by the inode of the network namespace, so processes in another one, such as those of a
  // LabHost, are not touched.
  const ino_t lab = network_namespace_of("self");
  // Killed processes may leave children that are seen only on a later pass.
  for (int pass = 0; pass < 5 && lab != 0; ++pass) {
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (pid != getpid() && network_namespace_of(name) == lab) {
        ::kill(pid, SIGKILL);
        found = true;
      }
    }
    if (!found) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

void add_lab_address(const std::string& cidr) {
  if (cidr.find(':') != std::string::npos) {
    must_run({"ip", "-6", "addr", "add", cidr, "dev", "lo", "nodad"});
  } else {
    must_run({"ip", "addr", "add", cidr, "dev", "lo"});
  }
}

void set_lab_hosts(const std::vector<std::pair<std::string, std::string>>& entries) {
  if (!g_in_lab) {
    throw std::runtime_error("set_lab_hosts outside the lab would change the machine's hosts file");
  }
  std::string text = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [address, names] : entries) {
    text += address + ' ' + names + '\n';
  }
  set_lab_etc_file("hosts", text);
}

void set_lab_etc_file(const std::string& relative_path, const std::string& contents) {
  if (!g_in_lab) {
    throw std::runtime_error("lab /etc files outside the lab would change the machine's /etc");
  }
  // relative_path must not start with a slash, or the / operator would drop the /etc in front of
  // it.
  const fs::path target = fs::path("/etc") / relative_path;
  fs::create_directories(target.parent_path());
  std::error_code ignored;
  fs::remove(target, ignored);  // a link in the lower /etc must not be followed
  std::ofstream(target, std::ios::binary | std::ios::trunc) << contents;
}

void mount_lab_tmpfs(const std::string& path) {
  if (!g_in_lab) {
    throw std::runtime_error("mount_lab_tmpfs outside the lab");
  }
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    throw std::runtime_error("tmpfs on " + path + ": " + std::strerror(errno));
  }
}

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it gets the string's own writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::string& contents) const {
  const auto target = path_ / name;
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary) << contents;
  return target;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CommandResult run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          std::chrono::seconds timeout, const ChildPlace& place) {
  // exit_code is set only when the program exits by itself before the deadline; a failed pipe or
  // fork, a signal or a time-out leaves its initial value. Codes 124 to 127 may come from
  // exec_child rather than the program.
  CommandResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return result;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return result;
  }
  if (pid == 0) {
    exec_child(argv, env, pipe_fds[1], {}, place, parent);
  }
  // The parent's copy must go, or read would never report the end of the output.
  close(pipe_fds[1]);
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool exited = false;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // The exit alone does not end the loop: output may remain in the pipe, and a background child
    // that holds it open keeps the loop going until the deadline.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
    }
    if (n == 0) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The group takes forked children along; the second kill covers a child that has not reached
      // its setpgid yet.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  close(pipe_fds[0]);
  if (!exited) {
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status) && std::chrono::steady_clock::now() <= deadline) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

PeerProcess PeerProcess::start(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& env, const fs::path& log_file,
                               const fs::path& working_dir, const ChildPlace& place) {
  PeerProcess peer;
  peer.log_file_ = log_file;
  int out_fd = -1;
  if (!log_file.empty()) {
    // Opened in the test's own mount namespace before the fork, so the log lands there even when
    // the peer joins another one. Appending keeps the output of an earlier peer.
    out_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    exec_child(argv, env, out_fd, working_dir, place, parent);
  }
  // Parent and child both set the group, so it exists whichever runs first and stop can signal it
  // at once.
  setpgid(pid, pid);
  if (out_fd >= 0) {
    close(out_fd);
  }
  peer.pid_ = pid;
  return peer;
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), log_file_(std::move(other.log_file_)) {
  // A moved-from object must not own the pid, or its destructor would end the process now held
  // here.
  other.pid_ = -1;
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    log_file_ = std::move(other.log_file_);
    other.pid_ = -1;
  }
  return *this;
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::reap(int) { reaped_ = true; }

// Reaps the process as a side effect once it has ended and drops its status, so wait_for_exit
// gives a code only when it is the one that reaps.
bool PeerProcess::running() {
  if (pid_ < 0 || reaped_) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

void PeerProcess::stop() {
  if (pid_ < 0) {
    return;
  }
  // The group may hold daemons that the peer forked; end them all.
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Sent even when the leader is gone, for group members that ignored SIGTERM. A daemon that left
  // the group is not reached; end_lab_processes looks for those in the lab's network namespace at
  // exit.
  kill(-pid_, SIGKILL);
  if (!reaped_) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  reaped_ = false;
}

// Makes real connections, which the peer sees; wait_for_listening_port only reads kernel tables.
// Both give up early when the started process ends, so a program that forks into the background
// and exits first may yield false.
bool PeerProcess::wait_for_tcp_port(int port, const std::string& host, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (tcp_port_open(port, host)) {
      return true;
    }
    if (!running()) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gives -1 for both a time-out and death by signal; a normal exit gives 0 to 255.
int PeerProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

std::string PeerProcess::log() const { return log_file_.empty() ? std::string() : read_file(log_file_); }

bool tcp_port_open(int port, const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only, so no name lookup can delay the check, and a name such as "localhost" gives
  // false.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  bool open_now = false;
  for (addrinfo* a = found; a != nullptr && !open_now; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      continue;
    }
    open_now = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(found);
  return open_now;
}

bool tcp_port_listening(int port) {
  // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses as HEX:PORT in
  // hex, state 0A for LISTEN. The files show this process's own network namespace.
  char wanted[8];
  // Upper-case hex with four digits, as in the tables: port 9100 gives ":238C". Comparing the last
  // five characters works for IPv4 and IPv6 addresses alike.
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (fields >> slot >> local >> remote >> state && state == "0A" && local.size() > 5 &&
          local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool PeerProcess::wait_for_listening_port(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (tcp_port_listening(port)) {
      return true;
    }
    if (!running()) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string find_program(const std::string& name) {
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // Adds the folders for system tools, which a user's PATH may lack; PATH itself is searched
  // first.
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) {
      continue;
    }
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return {};
}

}  // namespace tolv_test
