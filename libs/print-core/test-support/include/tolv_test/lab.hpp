// Test lab: private network and mount namespaces for the test process, real peer programs
// started as children inside them, and temporary folders. Nothing here touches the machine's
// own network: every test process that enters the lab gets loopback only, plus the addresses it
// adds, and a hosts file and resolver configuration of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolv_test {

// Unshares network and mount namespaces for the whole process. Call it before any thread starts
// (create a Runtime only after it): threads started earlier would stay in the machine's network,
// so a call from a process with more than one thread aborts.
// It brings up loopback, lays a private overlay over /etc, and installs a hosts file ("localhost"
// only) and a resolver configuration that points at nothing reachable. Returns an empty text on success
// (also when the process is already in the lab), else why the lab cannot be entered.
std::string enter_private_lab();

bool in_private_lab();
// enter_private_lab for a benchmark's main(): false, after saying on stderr why `name` runs
// nothing, when the lab cannot be entered.
bool enter_lab_for_benchmark(const char* name);
// Removes the lab's private files; for a process that ends with _exit (a forked child).
void leave_private_lab();
// Kills every other process in the lab's network namespace: the peers and whatever they
// started, also daemons that left their process group. The test process does this at its exit;
// a test whose peers detach calls it when it ends. Only the process that entered the lab may.
void end_lab_processes();

// Skips the current test when the lab cannot be entered.
#define TOLV_ENTER_LAB()                                                  \
  do {                                                                    \
    const std::string tolv_lab_reason = ::tolv_test::enter_private_lab(); \
    if (!tolv_lab_reason.empty()) {                                       \
      GTEST_SKIP() << tolv_lab_reason;                                    \
    }                                                                     \
  } while (0)

// Adds an address such as "10.231.0.5/24" or "fd00:231::5/64" to the lab's loopback device,
// so that connections to it stay inside the private namespace.
void add_lab_address(const std::string& cidr);

// Replaces the private hosts file: each entry is an address and the names it carries.
void set_lab_hosts(const std::vector<std::pair<std::string, std::string>>& entries);

// Writes a file below the lab's private /etc ("hosts.lpd", "cups/cupsd.conf"); the machine's
// own /etc never changes.
void set_lab_etc_file(const std::string& relative_path, const std::string& contents);

// Mounts an empty private tmpfs on a folder ("/run" for daemons that keep pid files there).
void mount_lab_tmpfs(const std::string& path);

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tolv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file below the folder (creating parent folders) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Namespaces a child joins before its program runs: descriptors of /proc/PID/ns/net,
// /proc/PID/ns/mnt and /proc/PID/ns/uts, -1 to stay in the test's own. A child placed in another namespace
// also ends when the thread that started it ends (PR_SET_PDEATHSIG), so a killed test leaves no peers behind;
// start such children from the test's main thread. Lab hosts hand these out.
struct ChildPlace {
  int net_fd = -1;
  int mount_fd = -1;
  int uts_fd = -1;  // the host name
};

struct CommandResult {
  int exit_code = -1;  // -1 when it could not run, timed out or was killed by a signal
  std::string output;  // standard output and error together
};

// Runs a program to completion (no shell), with extra environment variables.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60),
                          const ChildPlace& place = {});

// A real peer program running as a child in its own process group. Its output goes to a log
// file. Destroying the object ends the whole group (SIGTERM, then SIGKILL).
class PeerProcess {
 public:
  PeerProcess() = default;
  static PeerProcess start(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env = {},
                           const std::filesystem::path& log_file = {},
                           const std::filesystem::path& working_dir = {}, const ChildPlace& place = {});
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  pid_t pid() const { return pid_; }
  bool running();
  void stop();
  // Waits until the peer accepts TCP connections on host:port; false on time-out or exit.
  bool wait_for_tcp_port(int port, const std::string& host = "127.0.0.1",
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until a socket of this network namespace listens on the TCP port, without connecting
  // to it: for peers that serve a single connection. False on time-out or exit.
  bool wait_for_listening_port(int port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the peer to exit by itself: its exit code, or -1 on time-out or a signal.
  int wait_for_exit(std::chrono::milliseconds timeout);
  std::string log() const;

 private:
  void reap(int status);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path log_file_;
};

// True when a TCP connection to host:port succeeds now.
bool tcp_port_open(int port, const std::string& host = "127.0.0.1");

// True when a socket of this process's network namespace listens on the TCP port now.
bool tcp_port_listening(int port);

// Finds a program on PATH (and in the sbin folders); empty when absent.
std::string find_program(const std::string& name);

}  // namespace tolv_test
