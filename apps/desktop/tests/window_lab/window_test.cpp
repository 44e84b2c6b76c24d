// The real program under Xvfb in the lab's namespace, driven through WebKitWebDriver: the
// page loads under its content policy, a command answers, an event reaches the page, and the
// native dialogs open for the page and answer it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "webdriver.hpp"
#include "window_manager.hpp"

namespace {

TEST(WindowLab, PageLoadsUnderPolicyCommandsAnswerAndEventsArrive) {
  TOLV_ENTER_LAB();
  tolv_test::WindowSession window;
  std::string error;
  ASSERT_TRUE(window.start(error)) << error;

  // The front end is served from the embedded assets and its module script runs.
  ASSERT_TRUE(
      window.wait_until("return location.href.startsWith('app://localhost/') && "
                        "document.getElementById('root') !== null && "
                        "document.getElementById('root').childElementCount > 0;",
                        std::chrono::seconds(60)))
      << window.last_error() << "\n"
      << window.app_log();
  EXPECT_EQ(window.execute("return document.title;"), "Tolv Ubo QX Halvedorn");

  // WebKit keeps an image decoded at its own size: none is more than three times (HiDPI) the
  // size it is shown at.
  ASSERT_TRUE(
      window.wait_until("const shown = [...document.images].filter((i) => i.getClientRects().length > 0);"
                        "return shown.length >= 2 && shown.every((i) => i.complete && i.naturalHeight > 0);",
                        std::chrono::seconds(30)))
      << window.last_error();
  const auto images = window.execute(
      "return [...document.images].filter((i) => i.getClientRects().length > 0).map((i) => ({alt: i.alt,"
      "  natural: [i.naturalWidth, i.naturalHeight], shown: [i.clientWidth, i.clientHeight]}));");
  ASSERT_TRUE(images.is_array()) << window.last_error();
  for (const auto& image : images) {
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_LE(image["natural"][axis].get<int>(), 3 * (image["shown"][axis].get<int>() + 1)) << image.dump();
    }
  }

  // The policy refuses an inline script the page did not bring; styles from attributes apply.
  const auto policy = window.execute_async(
      "const done = arguments[0];"
      "let violated = false;"
      "document.addEventListener('securitypolicyviolation', () => { violated = true; });"
      "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
      "document.body.appendChild(s);"
      "const d = document.createElement('div'); d.setAttribute('style', 'width: 17px'); "
      "document.body.appendChild(d);"
      "setTimeout(() => done({ran: window.__inlineRan === true, violated, width: d.offsetWidth}), 200);");
  ASSERT_TRUE(policy.is_object()) << window.last_error();
  EXPECT_EQ(policy.value("ran", true), false) << policy.dump();
  EXPECT_EQ(policy.value("violated", false), true) << policy.dump();
  EXPECT_EQ(policy.value("width", 0), 17) << policy.dump();

  // A command answers with its JSON result, and an unknown one is refused by name.
  const auto state = window.invoke("get_initial_state", nlohmann::json::object());
  ASSERT_TRUE(state.is_object()) << window.last_error();
  ASSERT_TRUE(state.value("ok", false)) << state.dump();
  EXPECT_EQ(state["value"]["version"], "0.1.0");
  EXPECT_TRUE(state["value"]["receipts"].is_array());
  const auto missing = window.invoke("start_discovery ", nlohmann::json::object());
  ASSERT_TRUE(missing.is_object()) << window.last_error();
  EXPECT_EQ(missing.value("failure", ""), "Command start_discovery  not found") << missing.dump();
  const auto refused = window.invoke("plugin:dialog|message", nlohmann::json::object());
  ASSERT_TRUE(refused.is_object()) << window.last_error();
  EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
  // The page keeps its own event listeners, yet the subscription calls the window may make succeed.
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten"}) {
    const auto answer = window.invoke(name, {{"event", "job:progress"}});
    ASSERT_TRUE(answer.is_object()) << window.last_error();
    EXPECT_TRUE(answer.value("ok", false)) << name << " " << answer.dump();
    EXPECT_TRUE(answer.contains("value") && answer["value"].is_null()) << answer.dump();
  }

  // An event reaches the page: a manual probe of a closed port reports its final progress.
  window.execute(
      "window.__seenEvents = [];"
      "const original = window.__TOLV_EVENT__;"
      "window.__TOLV_EVENT__ = (name, payload) => { window.__seenEvents.push([name, payload]);"
      "  if (original) original(name, payload); };");
  ASSERT_TRUE(window.wait_until("return document.readyState === 'complete';", std::chrono::seconds(30)));
  nlohmann::json probe;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The page starts a discovery run when it loads; the probe waits for the job gate.
    probe = window.invoke("probe_manual_target_cmd", {{"target", "ipp://127.0.0.1:9/ipp/print"}});
    ASSERT_TRUE(probe.is_object()) << window.last_error() << "\n" << window.app_log();
    if (probe.value("ok", false) ||
        probe.value("failure", "") != "Another scan or device job is already running.")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(probe.value("ok", false)) << probe.dump();
  EXPECT_EQ(probe["value"]["phase"], "No printer or scanner responded at ipp://127.0.0.1:9/ipp/print");
  ASSERT_TRUE(window.wait_until(
      "return window.__seenEvents.some(([n, p]) => n === 'discovery:progress' && "
      "(typeof p === 'string' ? JSON.parse(p) : p).phase.startsWith('No printer or scanner responded'));",
      std::chrono::seconds(30)))
      << window.execute("return JSON.stringify(window.__seenEvents);").dump();
}

// Each dialog the window may open shows over it and answers the page's call; closed as the
// window manager closes it, the answer is null (nothing chosen).
TEST(WindowLab, DialogsOpenForThePageAndAClosedOneAnswersNull) {
  TOLV_ENTER_LAB();
  tolv_test::WindowSession window;
  std::string error;
  ASSERT_TRUE(window.start(error)) << error;
  ASSERT_TRUE(window.wait_until("return document.readyState === 'complete' && window.webkit !== undefined;",
                                std::chrono::seconds(60)))
      << window.last_error() << "\n"
      << window.app_log();
  const nlohmann::json filters = nlohmann::json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}});
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"plugin:dialog|open",
       {{"title", "Lab open dialog"}, {"directory", false}, {"multiple", false}, {"filters", filters}}},
      {"plugin:dialog|open", {{"title", "Lab folder dialog"}, {"directory", true}, {"multiple", false}}},
      {"plugin:dialog|save",
       {{"title", "Lab save dialog"},
        {"defaultPath", (window.data_home() / "bundle.json").string()},
        {"filters", filters}}},
  };
  for (const auto& [name, args] : calls) {
    const std::string title = args["title"];
    window.execute(
        "window.__dialog = undefined;"
        "window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd: arguments[0], args: "
        "arguments[1]}))"
        "  .then(v => { window.__dialog = {ok: true, value: v}; },"
        "        e => { window.__dialog = {ok: false, failure: String(e)}; });",
        nlohmann::json::array({name, args}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tolv_test::top_level_window_state(window.display(), title) != tolv_test::TopLevelState::viewable &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(tolv_test::close_top_level_windows(window.display(), title), 1) << title << "\n"
                                                                              << window.app_log();
    ASSERT_TRUE(window.wait_until("return window.__dialog !== undefined;", std::chrono::seconds(30)))
        << title;
    const auto answer = window.execute("return window.__dialog;");
    EXPECT_EQ(answer, nlohmann::json({{"ok", true}, {"value", "null"}})) << title;
  }
  // The window is still there and answers.
  const auto state = window.invoke("get_initial_state", nlohmann::json::object());
  ASSERT_TRUE(state.is_object()) << window.last_error();
  EXPECT_TRUE(state.value("ok", false)) << state.dump();
}

}  // namespace
