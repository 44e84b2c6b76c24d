// Drives the real program through WebKitWebDriver under a private Xvfb, inside the lab's
// network namespace. Reusable by any end-to-end test of the window:
//
//   TOLV_ENTER_LAB();
//   tolv_test::WindowSession window;            // Xvfb, the driver, the program (--automation)
//   ASSERT_TRUE(window.start(error)) << error;
//   auto value = window.execute("return document.title;");
//   auto reply = window.invoke("get_initial_state", nlohmann::json::object());
//
// The program runs with a private data home, so it never touches the machine's own folders.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tolv_test/lab.hpp"

namespace tolv_test {

class WindowSession {
 public:
  WindowSession();
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Starts Xvfb, WebKitWebDriver and a session on `binary` (default: the application).
  bool start(std::string& error, const std::string& binary = {});
  void stop();

  // Runs a script in the page; the value it returns.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Runs an asynchronous script; it ends by calling arguments[arguments.length - 1](value).
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& args = nlohmann::json::array());
  // Calls a command through the page's message handler: {"ok": bool, "value"|"failure": ...}.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args);
  // Waits until the script returns true, polling; false on time-out.
  bool wait_until(const std::string& script, std::chrono::milliseconds timeout);
  // Resizes the window (its outer size in pixels).
  bool set_window_size(int width, int height);
  // The page as shown now, as PNG bytes, after two animation frames; empty on failure.
  std::string screenshot();
  bool navigate(const std::string& url);
  // Closes the session's window through the driver (the page's view is asked to close).
  bool close_window();
  // Types `text` into the first element matching the CSS selector, as the keyboard does (the
  // WebDriver key codes, such as "\uE004" for Tab, included); false when it cannot.
  bool send_keys(const std::string& css, const std::string& text);
  // Presses and releases one key on the focused element through the driver's input actions, so
  // that its default action (Tab moving the focus) happens as it does for the user.
  bool press_key(const std::string& key);
  // The driver's last failure (WebDriver error object or transport text).
  const std::string& last_error() const { return last_error_; }

  const std::filesystem::path& data_home() const { return home_.path(); }
  // The X display the program shows on (":N").
  std::string display() const { return ":" + std::to_string(display_); }
  // The program the driver started for the session; -1 when there is none.
  pid_t app_pid() const;
  std::string app_log() const;
  // The driver's process: the program and its web processes run below it.
  pid_t driver_pid() const { return driver_.pid(); }
  // When the session (and with it the program) was asked for, after Xvfb and the driver were up.
  std::chrono::steady_clock::time_point session_requested_at() const { return session_requested_at_; }

 private:
  std::optional<nlohmann::json> request(const std::string& method, const std::string& path,
                                        const std::optional<nlohmann::json>& body);

  TempDir home_{"tolv-window"};
  PeerProcess xvfb_;
  PeerProcess driver_;
  int display_ = 0;
  int port_ = 0;
  std::string session_;
  std::string last_error_;
  std::chrono::steady_clock::time_point session_requested_at_{};
};

}  // namespace tolv_test
