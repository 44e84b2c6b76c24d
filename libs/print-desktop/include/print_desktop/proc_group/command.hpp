// The one way this system starts a local program: a child with no input, a bounded run time
// and capped capture of both output streams. Exit codes and time-outs are data for the
// caller; only a failure to start the child is an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "print_core/util/io_error.hpp"

namespace tolv {

struct CommandSpec {
  // How long the child may run before it is killed. A deadline past the clock's range means
  // the run has none.
  std::chrono::nanoseconds timeout{0};
  // A name searched on PATH (the child's PATH when `env` sets one), or a path with a slash.
  std::string program;
  // Passed unchanged, in order; no shell ever sees them.
  std::vector<std::string> args;
  // Set on top of the inherited environment, in order; the inherited one is never cleared.
  std::vector<std::pair<std::string, std::string>> env;
  std::size_t stdout_limit = 0;
  std::size_t stderr_limit = 0;
};

struct CommandOutput {
  // Absent after a time-out, when the child died of a signal, or when waiting failed.
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  // True when the run was stopped through the caller's stop token.
  bool canceled = false;
  std::string stdout_bytes;  // the first stdout_limit bytes, unchanged
  std::string stderr_bytes;  // the first stderr_limit bytes, unchanged
  // The stream carried more bytes than its limit; the capture is cut off.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

// Runs one child to its end and returns what it printed. Blocking: meant for the blocking
// pool. The child gets its own process group, so a kill (deadline or stop) also ends the
// processes it started. Bounds after the start: timeout + 2 s + 0.5 s when killed, the
// child's own run time + 5 s otherwise (a grandchild that keeps a pipe open is waited for
// no longer than that). Errors: only the start failure, with IoErrorKind::NotFound when the
// program does not exist.
IoResult<CommandOutput> run_command(const CommandSpec& command, std::stop_token stop = {});

// While a scope lives, every run_command on its thread is also stopped through the scope's
// token, as if the call had passed it. Blocking work that starts children without taking a
// token of its own (a capture, a save with its OCR and Ghostscript runs) is made stoppable
// this way as a whole. Scopes nest, the innermost one counts; when a scope ends the thread
// has the token it had before again (none after the outermost), so a pool thread that goes
// on to other work keeps no stale token.
class ChildStopScope {
 public:
  explicit ChildStopScope(std::stop_token stop);
  ~ChildStopScope();
  ChildStopScope(const ChildStopScope&) = delete;
  ChildStopScope& operator=(const ChildStopScope&) = delete;

 private:
  std::stop_token outer_;
};

// The "{}" rendering of an optional exit code used in failure details: "Some(3)" or "None".
std::string format_exit_code(const std::optional<std::int32_t>& exit_code);

}  // namespace tolv
