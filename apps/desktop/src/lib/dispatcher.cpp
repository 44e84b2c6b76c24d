#include "lib/dispatcher.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/logging.hpp"
#include "print_core/json/decode.hpp"
#include "print_core/json/enums_json.hpp"
#include "print_core/json/tickets_json.hpp"

namespace tolv::desktop {
namespace {

using Value = nlohmann::ordered_json;
using Decoded = Result<Ok, std::string>;

// The argument object of one call and the decoding rules of the bridge.
class Args {
 public:
  Args(std::string command, CommandArgs args)
      : command_(std::move(command)),
        value_(std::move(args.value)),
        bytes_(args.bytes),
        refusal_(std::move(args.refusal)) {}

  template <class T>
  Result<T, std::string> required(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr)
      return fail(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
    T out{};
    if (auto status = json::read_value(**found, out); !status) return fail(wrap(key, status.error().text));
    return out;
  }

  Result<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return fail(std::move(found).error());
    std::optional<std::string> out;
    if (*found == nullptr || (*found)->is_null()) return out;
    std::string text;
    if (auto status = json::read_value(**found, text); !status) return fail(wrap(key, status.error().text));
    out = std::move(text);
    return out;
  }

  Result<std::int32_t, std::string> required_i32(std::string_view key) const {
    auto found = lookup(key);
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr)
      return fail(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
    const Value& value = **found;
    if (value.is_number_integer()) {
      const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 2147483647ULL
                                                   : (value.get<std::int64_t>() >= -2147483648LL &&
                                                      value.get<std::int64_t>() <= 2147483647LL);
      if (fits) return static_cast<std::int32_t>(value.get<std::int64_t>());
      return fail(wrap(key, json::invalid_value(value, "i32").text));
    }
    return fail(wrap(key, json::invalid_type(value, "i32").text));
  }

  template <class Reader>
  auto record(std::string_view key, Reader read) const
      -> Result<typename decltype(read(Value()))::value_type, std::string> {
    auto found = lookup(key);
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr)
      return fail(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
    auto decoded = read(**found);
    if (!decoded) return fail(wrap(key, decoded.error().text));
    return std::move(*decoded);
  }

 private:
  // The value under `key`: nullptr when absent; a failure for a payload that is no object.
  Result<const Value*, std::string> lookup(std::string_view key) const {
    if (bytes_) {
      return fail(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload"));
    }
    if (refusal_) return fail(wrap(key, *refusal_));
    if (!value_.is_object()) return fail(wrap(key, json::invalid_type(value_, "a map").text));
    const auto found = value_.find(std::string(key));
    if (found == value_.end()) return static_cast<const Value*>(nullptr);
    return &*found;
  }

  std::string wrap(std::string_view key, std::string_view cause) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause);
  }

  std::string command_;
  Value value_;
  bool bytes_ = false;
  std::optional<std::string> refusal_;  // the message could not be read: every key fails with it
};

#define TOLV_ARG(var, expr)                                             \
  auto var##_decoded = (expr);                                          \
  if (!var##_decoded) co_return fail(std::move(var##_decoded).error()); \
  auto var = std::move(*var##_decoded)

using Answer = Awaitable<CommandResult<std::string>>;

Answer run_body(const std::string& name, const Args& args, AppHandle app, StatePtr state) {
  if (name == "get_initial_state") {
    auto task = get_initial_state(state);
    co_return co_await std::move(task);
  }
  if (name == "inspect_print_file") {
    TOLV_ARG(file_path, args.required<std::string>("filePath"));
    TOLV_ARG(device_id, args.optional_text("deviceId"));
    TOLV_ARG(route_id, args.optional_text("routeId"));
    auto awaited_1 =
        inspect_print_file(state, std::move(file_path), std::move(device_id), std::move(route_id));
    co_return co_await std::move(awaited_1);
  }
  if (name == "start_discovery") {
    TOLV_ARG(sweep, args.required<bool>("includeSubnetSweep"));
    TOLV_ARG(seeds, args.required<std::vector<std::string>>("seedHosts"));
    auto awaited_2 = start_discovery(app, state, sweep, std::move(seeds));
    co_return co_await std::move(awaited_2);
  }
  if (name == "probe_manual_target_cmd") {
    TOLV_ARG(target, args.required<std::string>("target"));
    auto awaited_3 = probe_manual_target_cmd(app, state, std::move(target));
    co_return co_await std::move(awaited_3);
  }
  if (name == "run_print_job") {
    TOLV_ARG(device_id, args.required<std::string>("deviceId"));
    TOLV_ARG(route_id, args.optional_text("routeId"));
    TOLV_ARG(ticket, args.record("ticket", [](const Value& v) { return print_ticket_from_value(v); }));
    auto awaited_4 = run_print_job(app, state, std::move(device_id), std::move(route_id), std::move(ticket));
    co_return co_await std::move(awaited_4);
  }
  if (name == "run_scan_job" || name == "studio_capture_pages") {
    TOLV_ARG(device_id, args.required<std::string>("deviceId"));
    TOLV_ARG(route_id, args.optional_text("routeId"));
    TOLV_ARG(ticket, args.record("ticket", [](const Value& v) { return scan_ticket_from_value(v); }));
    if (name == "run_scan_job") {
      auto awaited_5 = run_scan_job(app, state, std::move(device_id), std::move(route_id), std::move(ticket));
      co_return co_await std::move(awaited_5);
    }
    TOLV_ARG(append, args.required<bool>("append"));
    auto awaited_6 = studio_capture_pages(app, state, std::move(device_id), std::move(route_id),
                                          std::move(ticket), append);
    co_return co_await std::move(awaited_6);
  }
  if (name == "studio_rotate_page") {
    TOLV_ARG(page_id, args.required<std::string>("pageId"));
    TOLV_ARG(degrees, args.required<std::uint16_t>("degrees"));
    auto awaited_7 = studio_rotate_page(state, std::move(page_id), degrees);
    co_return co_await std::move(awaited_7);
  }
  if (name == "studio_move_page") {
    TOLV_ARG(page_id, args.required<std::string>("pageId"));
    TOLV_ARG(delta, args.required_i32("delta"));
    auto awaited_8 = studio_move_page(state, std::move(page_id), delta);
    co_return co_await std::move(awaited_8);
  }
  if (name == "studio_delete_page") {
    TOLV_ARG(page_id, args.required<std::string>("pageId"));
    auto awaited_9 = studio_delete_page(state, std::move(page_id));
    co_return co_await std::move(awaited_9);
  }
  if (name == "studio_delete_blank_pages") {
    auto task = studio_delete_blank_pages(state);
    co_return co_await std::move(task);
  }
  if (name == "studio_clear") {
    auto task = studio_clear(state);
    co_return co_await std::move(task);
  }
  if (name == "studio_save_batch") {
    TOLV_ARG(device_id, args.required<std::string>("deviceId"));
    TOLV_ARG(ticket, args.record("ticket", [](const Value& v) { return scan_ticket_from_value(v); }));
    auto awaited_10 = studio_save_batch(state, std::move(device_id), std::move(ticket));
    co_return co_await std::move(awaited_10);
  }
  if (name == "open_receipt_output") {
    TOLV_ARG(path, args.required<std::string>("path"));
    TOLV_ARG(reveal, args.required<bool>("reveal"));
    auto awaited_11 = open_receipt_output(app, state, std::move(path), reveal);
    co_return co_await std::move(awaited_11);
  }
  if (name == "cancel_job") {
    TOLV_ARG(adapter, args.record("adapter", [](const Value& v) { return execution_adapter_from_value(v); }));
    TOLV_ARG(route_uri, args.required<std::string>("routeUri"));
    TOLV_ARG(job_id, args.required<std::string>("jobId"));
    auto awaited_12 = cancel_job(state, adapter, std::move(route_uri), std::move(job_id));
    co_return co_await std::move(awaited_12);
  }
  if (name == "list_receipts") {
    TOLV_ARG(limit, args.required<std::uint64_t>("limit"));
    auto awaited_13 = list_receipts(state, limit);
    co_return co_await std::move(awaited_13);
  }
  if (name == "list_tofu_pins") {
    auto task = list_tofu_pins(state);
    co_return co_await std::move(task);
  }
  if (name == "check_tls_tofu") {
    TOLV_ARG(host, args.required<std::string>("host"));
    TOLV_ARG(port, args.required<std::uint16_t>("port"));
    auto awaited_14 = check_tls_tofu(state, std::move(host), port);
    co_return co_await std::move(awaited_14);
  }
  if (name == "accept_tofu_fingerprint") {
    TOLV_ARG(authority, args.required<std::string>("authority"));
    TOLV_ARG(fingerprint, args.required<std::string>("fingerprint"));
    auto awaited_15 = accept_tofu_fingerprint(state, std::move(authority), std::move(fingerprint));
    co_return co_await std::move(awaited_15);
  }
  if (name == "export_diagnostics_bundle") {
    TOLV_ARG(output_path, args.required<std::string>("outputPath"));
    auto awaited_16 = export_diagnostics_bundle(state, std::move(output_path));
    co_return co_await std::move(awaited_16);
  }
  co_return fail(command_not_found_text(name));
}

#undef TOLV_ARG

Awaitable<void> command_task(std::string name, CommandArgs call_args,
                             std::function<void(CommandReply)> resolve, AppHandle app, StatePtr state) {
  CommandReply reply;
  if (!state) {
    reply.body = "state not managed for field `state` on command `" + name +
                 "`. You must call `.manage()` before using this command";
  } else {
    const Args args(name, std::move(call_args));
    std::optional<CommandResult<std::string>> answer;
    try {
      auto awaited_17 = run_body(name, args, std::move(app), std::move(state));
      answer = co_await std::move(awaited_17);
    } catch (const std::exception& error) {
      // A body that throws is a fault below the commands; the page still gets one answer.
      answer = CommandResult<std::string>(fail(log_error_with_ref_dyn("Command failed.", error.what())));
    }
    reply.ok = answer->has_value();
    reply.body = reply.ok ? std::move(**answer) : std::move(*answer).error();
  }
  resolve(std::move(reply));
}

}  // namespace

bool is_command_name(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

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
  if (!is_command_name(call.name)) return false;
  runtime_.spawn(
      command_task(std::move(call.name), std::move(call.args), std::move(call.resolve), app_, state()));
  return true;
}

}  // namespace tolv::desktop
