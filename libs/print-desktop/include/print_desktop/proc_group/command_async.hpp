// The runner as a task of the asynchronous runtime: the child runs on the blocking pool, and
// cancelling the awaiting task (a deadline, a dropped join) kills the child and its group.
#pragma once

#include "print_core/net/runtime.hpp"
#include "print_desktop/proc_group/command.hpp"

namespace tolv {

Awaitable<IoResult<CommandOutput>> run_command_async(CommandSpec command);

}  // namespace tolv
