// What the helper operations share: the unavailable detail and the command of one run.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/proc_group/command.hpp"

namespace tolv::bridge {

inline constexpr const char* kNotFoundDetail = "marlowtide-apple-bridge not found";

// Callers check bridge.available() first, because bridge.program is dereferenced here without a
// test of its own.
inline CommandSpec helper_command(const AppleBridge& bridge, std::vector<std::string> args,
                                  std::chrono::nanoseconds timeout, std::size_t stdout_limit,
                                  std::size_t stderr_limit) {
  CommandSpec command;
  command.program = bridge.program->string();
  command.args = std::move(args);
  // The bridge's longest_run caps what the operation asks for: a request of 60 s under a cap of 45
  // s runs for at most 45 s.
  command.timeout = std::min(timeout, bridge.longest_run);
  command.stdout_limit = stdout_limit;
  command.stderr_limit = stderr_limit;
  return command;
}

}  // namespace tolv::bridge
