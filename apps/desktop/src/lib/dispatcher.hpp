// The application side of the script bridge: finds the command in the table, starts its task
// on the runtime and answers the call once with JSON (success) or a text (failure).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/bridge_message.hpp"
#include "lib/command_table.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv::desktop {

struct CommandReply {
  bool ok = false;
  std::string body;  // ok: the JSON result; otherwise the failure text
};

struct CommandCall {
  std::string name;
  CommandArgs args;  // as read from the page's message, once
  std::function<void(CommandReply)> resolve;
};

class Dispatcher {
 public:
  Dispatcher(const Runtime& runtime, AppHandle app);

  // The state store: keeps the first value placed.
  void manage(std::shared_ptr<AppState> state);
  std::shared_ptr<AppState> state() const;

  // Called once per script-bridge call, on the thread that read its message; false when no
  // command has that name. Never waits.
  bool invoke_handler(CommandCall call);

  const AppHandle& app() const { return app_; }

 private:
  const Runtime& runtime_;
  AppHandle app_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace tolv::desktop
