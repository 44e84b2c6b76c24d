// The command layer without a window: a state over a private folder, the real dispatcher on a
// real runtime, and recorders for the events, the opener and the warning log.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/logging.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "tickets_json.hpp"
#include "tolv_test/lab.hpp"

namespace desktop_test {

using namespace tolv::desktop;

class RecordingEmitter final : public EventEmitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
    return true;
  }
  // The events sent since the last take.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

class RecordingOpener final : public Opener {
 public:
  tolv::Status<std::string> open_path(const std::string& path) override { return record(path, false); }
  tolv::Status<std::string> reveal_path(const std::string& path) override { return record(path, true); }
  tolv::Status<std::string> record(const std::string& path, bool reveal) {
    std::lock_guard lock(mutex);
    calls.emplace_back(path, reveal);
    if (refuse) return tolv::fail(std::string("no program for this file"));
    return tolv::ok;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> calls;
  bool refuse = false;
};

// Collects the warning lines of the command layer's logger.
class WarningSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level == spdlog::level::warn) lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct Answer {
  bool ok = false;
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// The harness's folder, one per test process and emptied for each harness. The application
// registers its trust store process-wide once (the first registration stays), and TLS checks
// and downgrade guards use that registered store: a harness over a folder of its own after the
// first would pin into the first harness's folder and read its pins from another.
inline tolv_test::TempDir& harness_folder(bool emptied = true) {
  static tolv_test::TempDir folder("tolv-app");
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    if (emptied) std::filesystem::remove_all(entry.path());
  }
  return folder;
}

// Asks for the application started again over what the harness before it left in the folder
// (its trust store, receipts): a restart. The harness before must be gone.
struct Restarted {};

class CommandHarness {
 public:
  explicit CommandHarness(std::shared_ptr<DeviceServices> services = default_device_services())
      : CommandHarness(harness_folder(), std::move(services)) {}
  explicit CommandHarness(Restarted, std::shared_ptr<DeviceServices> services = default_device_services())
      : CommandHarness(harness_folder(false), std::move(services)) {}

 private:
  CommandHarness(tolv_test::TempDir& folder, std::shared_ptr<DeviceServices> services)
      : dir(folder),
        events(std::make_shared<RecordingEmitter>()),
        opener(std::make_shared<RecordingOpener>()),
        warnings(std::make_shared<WarningSink>()),
        dispatcher(runtime, AppHandle{events, opener}) {
    FolderLookup folders;
    folders.app_local_data = dir.path() / "data" / "org.tolv.ubo-qx-halvedorn";
    folders.local_data = dir.path() / "data";
    folders.documents = dir.path() / "Documents";
    auto made = setup_application(folders, std::move(services));
    if (!made) throw std::runtime_error(made.error().text);
    state = *made;
    const auto registered = tolv::registered_tofu_store();
    if (!registered || registered->path() != state->tofu_store.path()) {
      throw std::runtime_error("the registered trust store is not this harness's store");
    }
    dispatcher.manage(state);
    app_logger()->sinks().push_back(warnings);
  }

 public:
  ~CommandHarness() {
    auto& sinks = app_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), warnings), sinks.end());
  }

  // Calls a command with raw JSON text (absent: a bytes payload) and waits for its answer.
  Answer call_text(const std::string& name, std::optional<std::string> args,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The arguments are read as the window reads them: inside the page's whole message.
    CommandArgs read;
    read.bytes = !args;
    if (args)
      read = read_page_message("{\"cmd\":" + nlohmann::json(name).dump() + ",\"args\":" + *args + "}").args;
    return dispatch(name, std::move(read), limit);
  }
  Answer dispatch(const std::string& name, CommandArgs read, std::chrono::seconds limit) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    const bool handled = dispatcher.invoke_handler(
        {name, std::move(read), [promise](CommandReply reply) { promise->set_value(std::move(reply)); }});
    if (!handled) return {false, command_not_found_text(name)};
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {false, "<no answer>"};
    }
    auto reply = future.get();
    return {reply.ok, reply.body};
  }
  // Sends the page's whole message text, read as the window reads it, to the command it names.
  Answer send(std::string_view message, std::chrono::seconds limit = std::chrono::seconds(60)) {
    PageMessage read = read_page_message(message);
    return dispatch(read.command, std::move(read.args), limit);
  }
  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    return call_text(name, args.dump(), limit);
  }

  tolv_test::TempDir& dir = harness_folder();
  tolv::Runtime runtime;
  std::shared_ptr<RecordingEmitter> events;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<WarningSink> warnings;
  Dispatcher dispatcher;
  std::shared_ptr<AppState> state;
};

// "message (Ref: QV-UI-XXXXXX)": the reference, or empty when the text has none.
inline std::string support_ref_of(const std::string& text, const std::string& message) {
  const std::string prefix = message + " (Ref: ";
  if (text.rfind(prefix, 0) != 0 || text.size() != prefix.size() + 13 || text.back() != ')') return {};
  const std::string ref = text.substr(prefix.size(), 12);
  if (ref.rfind("QV-UI-", 0) != 0) return {};
  for (char c : ref.substr(6)) {
    if (std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c) == std::string_view::npos) return {};
  }
  return ref;
}

}  // namespace desktop_test
