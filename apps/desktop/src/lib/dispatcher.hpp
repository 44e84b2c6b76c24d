// The application side of the script bridge: matches a command name, starts the command's
// task on the runtime and answers the call once with JSON (success) or a text (failure).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/bridge_message.hpp"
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

inline constexpr std::array<std::string_view, 20> kCommandNames = {"get_initial_state",
                                                                   "inspect_print_file",
                                                                   "start_discovery",
                                                                   "probe_manual_target_cmd",
                                                                   "run_print_job",
                                                                   "run_scan_job",
                                                                   "studio_capture_pages",
                                                                   "studio_rotate_page",
                                                                   "studio_move_page",
                                                                   "studio_delete_page",
                                                                   "studio_delete_blank_pages",
                                                                   "studio_clear",
                                                                   "studio_save_batch",
                                                                   "open_receipt_output",
                                                                   "cancel_job",
                                                                   "list_receipts",
                                                                   "list_tofu_pins",
                                                                   "check_tls_tofu",
                                                                   "accept_tofu_fingerprint",
                                                                   "export_diagnostics_bundle"};

bool is_command_name(std::string_view name);
std::string command_not_found_text(std::string_view name);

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
