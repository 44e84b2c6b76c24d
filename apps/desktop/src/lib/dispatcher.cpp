/*
 * Turns a named call into a task on the runtime and hands its outcome to the call's resolve
 * callback. invoke_handler looks the command up and spawns command_task, which runs the handler
 * and folds a missing state, a refusal, an exception or a result into one reply. The state has to
 * be placed with manage() before a call arrives, because each task gets the pointer as it stood at
 * the spawn.
 */
#include "lib/dispatcher.hpp"

#include "lib/logging.hpp"

namespace tolv::desktop {
namespace {

// Parameters are taken by value because the coroutine outlives the invoke_handler call that
// started it. The shared state pointer also keeps the state alive until the task ends.
Awaitable<void> command_task(CommandHandler handler, std::string name, CommandArgs call_args,
                             std::function<void(CommandReply)> resolve, AppHandle app, StatePtr state) {
  CommandReply reply;
  if (!state) {
    reply.body = "state not managed for field `state` on command `" + name +
                 "`. You must call `.manage()` before using this command";
  } else {
    const Args args(name, std::move(call_args));
    std::optional<CommandResult<std::string>> answer;
    try {
      // A handler can refuse at once, before there is anything to await. The try block covers both
      // this call and the awaited body.
      auto started = handler(args, app, state);
      if (!started) {
        answer = CommandResult<std::string>(fail(std::move(started).error()));
      } else {
        answer = co_await std::move(*started);
      }
    } catch (const std::exception& error) {
      // A body that throws is a fault below the commands; the page still gets one answer.
      answer = CommandResult<std::string>(fail(log_error_with_ref("Command failed.", error.what())));
    }
    reply.ok = answer->has_value();
    reply.body = reply.ok ? std::move(**answer) : std::move(*answer).error();
  }
  resolve(std::move(reply));
}

}  // namespace

Dispatcher::Dispatcher(const Runtime& runtime, AppHandle app) : runtime_(runtime), app_(std::move(app)) {}

void Dispatcher::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> Dispatcher::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool Dispatcher::invoke_handler(CommandCall call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  runtime_.spawn(command_task(command->handler, std::move(call.name), std::move(call.args),
                              std::move(call.resolve), app_, state()));
  return true;
}

}  // namespace tolv::desktop
