// The twenty commands of the bridge: each name with the handler that reads its arguments and
// calls the command. The name check, the dispatcher and the front end's list all follow it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/command_args.hpp"
#include "lib/commands.hpp"

namespace tolv::desktop {

// The command's task, built but not yet run, or the failure text of its arguments.
using StartedCommand = CommandResult<JsonAnswer>;
using CommandHandler = StartedCommand (*)(const Args& args, const AppHandle& app, const StatePtr& state);

struct Command {
  std::string_view name;
  CommandHandler handler;
};

std::span<const Command> command_table();
// Only the exact name matches; nullptr for any other text.
const Command* find_command(std::string_view name);
bool is_command_name(std::string_view name);
std::string command_not_found_text(std::string_view name);

}  // namespace tolv::desktop
