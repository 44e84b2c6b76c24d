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

inline CommandSpec helper_command(const AppleBridge& bridge, std::vector<std::string> args,
                                  std::chrono::nanoseconds timeout, std::size_t stdout_limit,
                                  std::size_t stderr_limit) {
  CommandSpec spec;
  spec.program = bridge.program->string();
  spec.args = std::move(args);
  spec.timeout = std::min(timeout, bridge.longest_run);
  spec.stdout_limit = stdout_limit;
  spec.stderr_limit = stderr_limit;
  return spec;
}

}  // namespace tolv::bridge
