// The real program's footing: closing its window (the close button, as the window manager
// sends it) during a print job to a slow lab printer hides it at once and ends the program only
// after the job has filed its receipt; hostile page messages are refused and the program keeps answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tickets_json.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"
#include "webdriver.hpp"
#include "window_manager.hpp"

namespace {

using namespace std::chrono_literals;
using tolv_test::WindowSession;

bool page_ready(WindowSession& window) {
  return window.wait_until(
      "return location.href.startsWith('app://localhost/') && document.getElementById('root') !== null && "
      "document.getElementById('root').childElementCount > 0 && document.readyState === 'complete';",
      60s);
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<nlohmann::json> receipts_in(const std::filesystem::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

TEST(WindowCloseLab, ClosingTheWindowDuringAPrintJobEndsTheProgramAfterItsReceipt) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  auto& host = net.add_host("slowprinter", "10.231.0.21");
  tolv_test::TempDir dir("tolv-close-lab");
  // The printer takes every job and works on it for a while: long enough that the close
  // arrives while the job still holds the job gate.
  const auto started = dir.path() / "job-started";
  const auto slow = dir.path() / "slow-print.sh";
  std::ofstream(slow) << "#!/bin/sh\ntouch '" << started.string() << "'\nsleep 3\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  tolv_test::IppEvePrinterOptions options;
  options.name = "Slow Lab Printer";
  options.port = 631;
  options.host = &host;
  options.command = slow.string();
  std::string error;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "printer", options, error);
  ASSERT_TRUE(printer) << error;

  WindowSession window;
  ASSERT_TRUE(window.start(error)) << error;
  ASSERT_TRUE(page_ready(window)) << window.last_error() << "\n" << window.app_log();
  const pid_t app = window.app_pid();
  ASSERT_GT(app, 0);

  // The printer joins the catalogue through a manual probe (after the page's own first run).
  const std::string target = "ipp://10.231.0.21:631/ipp/print";
  nlohmann::json probe;
  for (int attempt = 0; attempt < 300; ++attempt) {
    probe = window.invoke("probe_manual_target_cmd", {{"target", target}});
    ASSERT_TRUE(probe.is_object()) << window.last_error() << "\n" << window.app_log();
    if (probe.value("ok", false) ||
        probe.value("failure", "") != "Another scan or device job is already running.")
      break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(probe.value("ok", false)) << probe.dump();
  ASSERT_FALSE(probe["value"]["devices"].empty()) << probe.dump();
  const std::string device_id = probe["value"]["devices"][0]["id"];

  const auto pdf = window.data_home() / "home" / "Close test.pdf";
  const auto gs = tolv_test::run_command(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf.string(), "-c",
       "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Close test) show showpage"});
  ASSERT_TRUE(std::filesystem::exists(pdf)) << gs.output;
  const nlohmann::json ticket = desktop_test::print_ticket_json(pdf.string());
  // The job starts and the test does not wait for its answer; a busy gate (the page's own
  // discovery runs) is waited out.
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < until) {
    window.execute(
        "window.__job = undefined;"
        "window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd: 'run_print_job', args: "
        "{deviceId: arguments[0], routeId: null, ticket: arguments[1]}}))"
        "  .then(v => { window.__job = v; }, e => { window.__job = String(e); });",
        nlohmann::json::array({device_id, ticket}));
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < until &&
           window.execute("return window.__job === undefined;") == true) {
      std::this_thread::sleep_for(50ms);
    }
    if (std::filesystem::exists(started)) break;
    const auto answer = window.execute("return window.__job;");
    ASSERT_EQ(answer, "Error: Another operation is already running.") << answer.dump() << "\n"
                                                                      << printer->log();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << window.execute("return window.__job;").dump() << "\n"
                                                << printer->log();

  const auto log = window.data_home() / "data" / "org.tolv.ubo-qx-halvedorn" / "jobs.jsonl";
  EXPECT_TRUE(receipts_in(log).empty());
  ASSERT_EQ(tolv_test::close_top_level_windows(window.display()), 1);
  // The window leaves the screen at once, yet stays (with its page and bridge) until the job
  // has filed its receipt; the program then ends by itself.
  using tolv_test::TopLevelState;
  const std::string title = "Tolv Ubo QX Halvedorn";
  const auto hide_until = std::chrono::steady_clock::now() + 10s;
  while (tolv_test::top_level_window_state(window.display(), title) == TopLevelState::viewable &&
         std::chrono::steady_clock::now() < hide_until) {
    std::this_thread::sleep_for(20ms);
  }
  int seen_hidden = 0;
  while (receipts_in(log).empty() && !process_gone(app)) {
    const TopLevelState state = tolv_test::top_level_window_state(window.display(), title);
    // Read after the window: a log still empty now was empty when the window was seen.
    if (!receipts_in(log).empty()) break;
    ASSERT_EQ(state, TopLevelState::unmapped) << "before the receipt was filed\n" << window.app_log();
    ++seen_hidden;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(seen_hidden, 0) << "the job ended before the closed window could be seen";
  ASSERT_TRUE(wait_gone(app, 60s)) << "the program did not end after its window closed\n" << window.app_log();
  const auto receipts = receipts_in(log);
  ASSERT_EQ(receipts.size(), 1u) << window.app_log();
  EXPECT_EQ(receipts[0].value("device_id", ""), device_id) << receipts[0].dump();
  EXPECT_EQ(receipts[0].value("kind", ""), "printer") << receipts[0].dump();
}

// With no job running the program ends with its last view, also under automation: through
// the close button and through the view's own close (the driver's Close Window).
TEST(WindowCloseLab, ClosingTheIdleWindowEndsTheProgram) {
  TOLV_ENTER_LAB();
  for (const bool by_driver : {false, true}) {
    WindowSession window;
    std::string error;
    ASSERT_TRUE(window.start(error)) << error;
    ASSERT_TRUE(page_ready(window)) << window.last_error() << "\n" << window.app_log();
    const pid_t app = window.app_pid();
    ASSERT_GT(app, 0);
    // The page's first discovery run may still hold the job gate: the close then waits for it.
    if (by_driver) {
      (void)window.close_window();
    } else {
      ASSERT_EQ(tolv_test::close_top_level_windows(window.display()), 1);
    }
    EXPECT_TRUE(wait_gone(app, 60s)) << (by_driver ? "driver" : "close button") << "\n" << window.app_log();
  }
}

TEST(WindowCloseLab, HostileMessagesAreRefusedAndTheProgramKeepsAnswering) {
  TOLV_ENTER_LAB();
  WindowSession window;
  std::string error;
  ASSERT_TRUE(window.start(error)) << error;
  ASSERT_TRUE(page_ready(window)) << window.last_error() << "\n" << window.app_log();
  const std::string post =
      "const done = arguments[arguments.length - 1];"
      "const failed = e => done({ok: false, failure: e instanceof Error ? e.message : String(e)});"
      "try { window.webkit.messageHandlers.tolv.postMessage(message).then(v => done({ok: true}), failed); }"
      "catch (e) { failed(e); }";
  // 200 KB: an argument nested 100,000 deep, as the page's text.
  const std::string refusal =
      "invalid args `target` for command `probe_manual_target_cmd`: the message is nested deeper than 16 "
      "levels";
  const auto deep = [&](int depth, const std::string& form) {
    return window.execute_async(
        "const depth = " + std::to_string(depth) +
        "; const inner = '['.repeat(depth) + ']'.repeat(depth);"
        "const text = '{\"cmd\":\"probe_manual_target_cmd\",\"args\":{\"target\":' + inner + "
        "'}}';"
        "const message = " +
        form + ";" + post);
  };
  const auto as_text = deep(100'000, "text");
  ASSERT_TRUE(as_text.is_object()) << window.last_error() << "\n" << window.app_log();
  EXPECT_EQ(as_text.value("failure", ""), refusal) << as_text.dump();
  // As a value, which the host has the engine write out (the engine itself drops values
  // nested far deeper than this before they reach the host).
  const auto as_value = deep(1'000, "JSON.parse(text)");
  ASSERT_TRUE(as_value.is_object()) << window.last_error() << "\n" << window.app_log();
  EXPECT_EQ(as_value.value("failure", ""), refusal) << as_value.dump();
  // Over the size cap: refused by name.
  const auto large = window.execute_async(
      "const message = JSON.stringify({cmd: 'list_receipts', args: {limit: 1, pad: 'a'.repeat(5 * 1024 * "
      "1024)}});" +
      post);
  ASSERT_TRUE(large.is_object()) << window.last_error();
  EXPECT_TRUE(large.value("failure", "")
                  .starts_with("invalid args `limit` for command `list_receipts`: the message is "))
      << large.dump().substr(0, 300);
  // A NUL is a character of the text like any other: what follows it still counts, and an
  // answer naming it is not cut there. The engine takes a failure text as a C string, so the
  // NUL itself arrives as U+FFFD.
  struct NulCase {
    const char* what;
    std::string message;  // script building the text
    std::string failure;  // the answer's failure text, or its beginning
    bool whole;
  };
  const std::vector<NulCase> nul_cases = {
      {"over the cap after a NUL",
       "'{\"cmd\":\"list_receipts\",\"args\":{\"limit\":1}}' + '\\0' + 'a'.repeat(5 * 1024 * 1024)",
       "invalid args `limit` for command `list_receipts`: the message is ", false},
      {"a NUL inside the name", "JSON.stringify({cmd: 'get_initial_state\\u0000x', args: {}})",
       "Command get_initial_state\xEF\xBF\xBDx not found", true},
  };
  for (const auto& c : nul_cases) {
    const auto answer = window.execute_async("const message = " + c.message + ";" + post);
    ASSERT_TRUE(answer.is_object()) << c.what << ": " << window.last_error();
    const std::string failure = answer.value("failure", "");
    if (c.whole) {
      EXPECT_EQ(failure, c.failure) << c.what << ": " << answer.dump();
    } else {
      EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << answer.dump().substr(0, 300);
    }
  }
  // 80,000 keys are read once, and the call and the one after it are answered.
  const auto keys = window.execute_async(
      "const args = {limit: 1}; for (let i = 0; i < 80000; i++) args['key' + i] = i;"
      "const message = JSON.stringify({cmd: 'list_receipts', args});" +
      post);
  ASSERT_TRUE(keys.is_object()) << window.last_error();
  EXPECT_TRUE(keys.value("ok", false)) << keys.dump();
  const auto state = window.invoke("get_initial_state", nlohmann::json::object());
  ASSERT_TRUE(state.is_object()) << window.last_error() << "\n" << window.app_log();
  EXPECT_TRUE(state.value("ok", false)) << state.dump();
}

}  // namespace
