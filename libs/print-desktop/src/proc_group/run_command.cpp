#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "print_core/util/unique_fd.hpp"
#include "print_desktop/proc_group/command.hpp"

extern char** environ;

namespace tolv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStdoutChunkBytes = 8192;
constexpr std::size_t kStderrChunkBytes = 4096;
constexpr auto kWaitAfterKill = 2s;
constexpr auto kJoinAfterExit = 5s;
constexpr auto kJoinAfterKill = 500ms;
// Without a pidfd the exit is looked for by polling this often.
constexpr auto kExitPollInterval = 10ms;
// glibc's default search path when PATH is unset.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// Deadline arithmetic that saturates instead of overflowing: nullopt means "no bound".
std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::chrono::nanoseconds span) {
  if (span <= std::chrono::nanoseconds::zero()) {
    return start;
  }
  if (span > Clock::time_point::max() - start) {
    return std::nullopt;
  }
  return start + span;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One output stream of the child: drained to its end, capture capped at `limit`.
struct StreamReader {
  UniqueFd fd;
  std::string* sink = nullptr;
  bool* truncated = nullptr;
  std::size_t limit = 0;
  std::size_t chunk = 0;

  bool open() const { return fd.get() >= 0; }

  void read_once() {
    char buffer[kStdoutChunkBytes];
    const std::size_t want = std::min(chunk, sizeof buffer);
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n == 0) {
      fd.reset();
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        fd.reset();  // a read error ends this stream silently
      }
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    const std::size_t room = limit > sink->size() ? limit - sink->size() : 0;
    const std::size_t keep = std::min(room, got);
    sink->append(buffer, keep);
    if (keep < got) {
      *truncated = true;  // the rest is read and dropped so the child never blocks
    }
  }
};

struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;
  bool exited = false;  // known to have ended (not yet reaped)
  bool reaped = false;
};

enum class Wake { Exited, Deadline, Stopped, StreamsDone };

// Polls the streams (and the child's exit when `watch_exit`) until the child exits, both
// streams end, the stop event fires or `until` passes. The exit is looked at before the
// deadline on every wake-up, so a known exit wins over a deadline that has just passed.
Wake pump(StreamReader& out, StreamReader& err, Child& child, bool watch_exit, int stop_fd,
          std::optional<Clock::time_point> until) {
  for (;;) {
    if (!watch_exit && !out.open() && !err.open()) {
      return Wake::StreamsDone;
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_index = -1;
    int err_index = -1;
    int exit_index = -1;
    int stop_index = -1;
    if (out.open()) {
      out_index = static_cast<int>(count);
      fds[count++] = {out.fd.get(), POLLIN, 0};
    }
    if (err.open()) {
      err_index = static_cast<int>(count);
      fds[count++] = {err.fd.get(), POLLIN, 0};
    }
    if (watch_exit && child.pidfd.get() >= 0) {
      exit_index = static_cast<int>(count);
      fds[count++] = {child.pidfd.get(), POLLIN, 0};
    }
    if (stop_fd >= 0) {
      stop_index = static_cast<int>(count);
      fds[count++] = {stop_fd, POLLIN, 0};
    }

    std::optional<std::chrono::nanoseconds> wait;
    if (until) {
      wait = std::max(std::chrono::nanoseconds::zero(), *until - Clock::now());
    }
    if (watch_exit && child.pidfd.get() < 0) {
      wait = wait ? std::min<std::chrono::nanoseconds>(*wait, kExitPollInterval) : kExitPollInterval;
    }
    timespec ts{};
    if (wait) {
      ts.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(*wait).count());
      ts.tv_nsec = static_cast<long>((*wait % 1s).count());
    }
    const int ready = ::ppoll(fds, count, wait ? &ts : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) {
      // poll itself failing leaves nothing to wait on safely; treat it as the bound passing.
      return watch_exit ? Wake::Deadline : Wake::StreamsDone;
    }

    if (watch_exit) {
      if (exit_index >= 0) {
        child.exited = ready > 0 && (fds[exit_index].revents & (POLLIN | POLLHUP)) != 0;
      } else {
        siginfo_t info{};
        child.exited =
            ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid;
      }
    }
    if (ready > 0) {
      if (out_index >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        out.read_once();
      }
      if (err_index >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        err.read_once();
      }
    }
    if (watch_exit && child.exited) {
      return Wake::Exited;
    }
    if (stop_index >= 0 && ready > 0 && (fds[stop_index].revents & POLLIN) != 0) {
      return Wake::Stopped;
    }
    if (until && Clock::now() >= *until) {
      return Wake::Deadline;
    }
  }
}

// Reaps the child and returns its exit code; nullopt when it died of a signal or waiting failed.
std::optional<std::int32_t> reap(Child& child) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  child.reaped = true;
  if (rc < 0 || info.si_code != CLD_EXITED) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(info.si_status);
}

// Builds "NAME=VALUE" entries: the inherited environment with each pair set on top, in order.
std::vector<std::string> child_environment(const CommandSpec& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.env) {
    const std::string prefix = name + "=";
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (same != entries.end()) {
      *same = prefix + value;
    } else {
      entries.push_back(prefix + value);
    }
  }
  return entries;
}

std::string search_path(const std::vector<std::string>& environment) {
  for (const auto& entry : environment) {
    if (entry.compare(0, 5, "PATH=") == 0) {
      return entry.substr(5);
    }
  }
  return kDefaultSearchPath;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) {
      posix_spawn_file_actions_destroy(&actions);
    }
    if (attr_ready) {
      posix_spawnattr_destroy(&attr);
    }
  }
};

// Resolves the program like execvp: a name with a slash is used as given, any other name is
// looked for in each folder of the search path. Returns 0 and the pid, or an errno value.
int spawn_child(const CommandSpec& command, SpawnSetup& setup, char* const* argv, char* const* envp,
                const std::string& path_list, pid_t& pid) {
  if (command.program.empty()) {
    return ENOENT;
  }
  if (command.program.find('/') != std::string::npos) {
    return posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv, envp);
  }
  bool denied = false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path_list.find(':', begin);
    std::string folder = path_list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (folder.empty()) {
      folder = ".";
    }
    const std::string candidate = folder + "/" + command.program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        const int rc = posix_spawn(&pid, candidate.c_str(), &setup.actions, &setup.attr, argv, envp);
        if (rc != EACCES && rc != ENOENT) {
          return rc;
        }
        denied = denied || rc == EACCES;
      } else {
        denied = true;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  return denied ? EACCES : ENOENT;
}

// The token of the innermost ChildStopScope of this thread; none outside every scope.
thread_local std::stop_token scope_stop;

// Waits for a child that outlived its kill in a thread of its own, so it does not stay a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ChildStopScope::ChildStopScope(std::stop_token stop) : outer_(std::exchange(scope_stop, std::move(stop))) {}

ChildStopScope::~ChildStopScope() { scope_stop = std::move(outer_); }

std::string format_exit_code(const std::optional<std::int32_t>& exit_code) {
  return exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None");
}

IoResult<CommandOutput> run_command(const CommandSpec& command, std::stop_token stop) {
  const std::string context = "start " + command.program;
  bool bad_text = holds_nul(command.program);
  for (const auto& arg : command.args) {
    bad_text = bad_text || holds_nul(arg);
  }
  for (const auto& [name, value] : command.env) {
    bad_text = bad_text || name.empty() || holds_nul(name) || holds_nul(value) ||
               name.find('=') != std::string::npos;
  }
  if (bad_text) {
    return fail(IoError{IoErrorKind::InvalidInput, context + ": program, argument or variable not valid"});
  }

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return fail(io_error_from_errno(errno, context));
  }
  UniqueFd out_read(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return fail(io_error_from_errno(errno, context));
  }
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0 || posix_spawnattr_init(&setup.attr) != 0) {
    return fail(io_error_from_errno(ENOMEM, context));
  }
  setup.actions_ready = setup.attr_ready = true;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  // Its own process group, so a kill reaches what it started; default signal dispositions and
  // an empty mask whatever this process has set.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(command);
  std::vector<char*> envp;
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  Child child;
  const int spawn_rc =
      spawn_child(command, setup, argv.data(), envp.data(), search_path(environment), child.pid);
  if (spawn_rc != 0) {
    return fail(io_error_from_errno(spawn_rc, context));
  }
  const auto start = Clock::now();
  out_write.reset();
  err_write.reset();
  child.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));

  CommandOutput output;
  StreamReader out{std::move(out_read), &output.stdout_bytes, &output.stdout_truncated, command.stdout_limit,
                   kStdoutChunkBytes};
  StreamReader err{std::move(err_read), &output.stderr_bytes, &output.stderr_truncated, command.stderr_limit,
                   kStderrChunkBytes};
  ::fcntl(out.fd.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd.get(), F_SETFL, O_NONBLOCK);

  // The call's own token and the thread's scope token both stop the run.
  UniqueFd stop_event;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  std::optional<std::stop_callback<std::function<void()>>> on_scope_stop;
  const std::stop_token scope = scope_stop;
  if (stop.stop_possible() || scope.stop_possible()) {
    stop_event = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int fd = stop_event.get();
    const std::function<void()> signal = [fd] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    };
    if (stop.stop_possible()) {
      on_stop.emplace(stop, signal);
    }
    if (scope.stop_possible()) {
      on_scope_stop.emplace(scope, signal);
    }
  }

  const Wake first = pump(out, err, child, true, stop_event.get(), deadline_after(start, command.timeout));
  bool killed = false;
  if (first == Wake::Exited) {
    output.exit_code = reap(child);
  } else {
    // Deadline or stop: end the whole group. A failure to kill is ignored; the bounded wait
    // below covers it.
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    killed = true;
    output.timed_out = first == Wake::Deadline;
    output.canceled = first == Wake::Stopped;
    if (pump(out, err, child, true, -1, deadline_after(Clock::now(), kWaitAfterKill)) == Wake::Exited) {
      reap(child);
    }
  }

  // Join the readers: a grandchild outside the group may still hold a pipe open.
  pump(out, err, child, false, -1, deadline_after(Clock::now(), killed ? kJoinAfterKill : kJoinAfterExit));
  out.fd.reset();
  err.fd.reset();
  if (!child.reaped) {
    reap_later(child.pid);
  }
  return output;
}

}  // namespace tolv
