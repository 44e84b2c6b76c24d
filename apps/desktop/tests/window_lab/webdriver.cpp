/*
 * Starts a virtual X display and a WebDriver server, has that server launch the program under
 * test, and turns calls on the session into HTTP requests to it. start() must succeed before
 * anything that talks to the page, because it fills port_ and session_, from which the requests
 * are built. They go through request(), which writes the JSON body, opens a fresh connection with
 * http_exchange() and unwraps the reply. A failed request reaches the caller as an empty optional,
 * null JSON, false or an empty string, with the reason kept in last_error_.
 */
#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolv_test {
namespace {

// One HTTP/1.1 exchange with the driver on the loopback address; the body of the answer.
std::optional<std::string> http_exchange(int port, const std::string& method, const std::string& path,
                                         const std::string& body, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket failed";
    return std::nullopt;
  }
  // The limit holds for each recv, not for the whole exchange: after 120 seconds without data recv
  // fails and the read loop ends.
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    error = "cannot connect to the driver";
    return std::nullopt;
  }
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) {
    text +=
        "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n";
  }
  text += "\r\n" + body;
  for (std::size_t sent = 0; sent < text.size();) {
    // send may take only part of the text, so each pass goes on from the first unsent byte. With
    // MSG_NOSIGNAL a connection closed by the driver gives an error return, where SIGPIPE would
    // end the test process.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      error = "send failed";
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    const std::size_t head_end = reply.find("\r\n\r\n");
    // The header can arrive in pieces, so nothing is decided until its closing blank line is in
    // the collected reply.
    if (head_end == std::string::npos) continue;
    const std::string head = reply.substr(0, head_end);
    std::string lower = head;
    // Header names may come in any case. Lowering works byte by byte and keeps the length, so an
    // offset found in the lowered copy also fits head.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t length_at = lower.find("content-length:");
    if (length_at != std::string::npos) {
      // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the
      // line's end.
      const std::size_t length = std::stoul(head.substr(length_at + 15));
      // With the blank line at offset 100 and a length of 42, the body starts at 104 and the reply
      // is complete at 146 bytes, without waiting for the driver to close.
      if (reply.size() >= head_end + 4 + length) {
        reply = reply.substr(head_end + 4, length);
        ::close(fd);
        return reply;
      }
    }
  }
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    error = "no answer from the driver";
    return std::nullopt;
  }
  return reply.substr(head_end + 4);
}

// Binds to port 0, so the kernel picks an unused port, and reads the choice back with getsockname.
// The socket is closed again so that the driver can bind the port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

WindowSession::WindowSession() = default;

WindowSession::~WindowSession() { stop(); }

bool WindowSession::start(std::string& error, const std::string& binary_in) {
#ifdef TOLV_APP_BINARY
  const std::string binary = binary_in.empty() ? std::string(TOLV_APP_BINARY) : binary_in;
#else
  const std::string binary = binary_in;
#endif
  const std::string xvfb = find_program("Xvfb");
  const std::string driver = find_program("WebKitWebDriver");
  if (xvfb.empty() || driver.empty()) {
    error = "Xvfb or WebKitWebDriver is not installed";
    return false;
  }
  // A display number of this process alone: the lab's namespace does not separate X sockets.
  for (display_ = 100 + static_cast<int>(::getpid() % 400);; ++display_) {
    // Process 1234 begins at display 134 (100 + 1234 % 400) and steps upwards while either the
    // socket or the lock file of a number exists.
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display_)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(display_) + "-lock")) {
      break;
    }
  }
  const std::string display = ":" + std::to_string(display_);
  xvfb_ = PeerProcess::start({xvfb, display, "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"},
                             {}, home_ / "xvfb.log");
  const auto socket = std::filesystem::path("/tmp/.X11-unix/X" + std::to_string(display_));
  // The socket file is the sign that Xvfb is up; 300 pauses of 100 ms allow it about 30 seconds.
  for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!std::filesystem::exists(socket)) {
    error = "Xvfb did not start: " + xvfb_.log();
    return false;
  }
  std::filesystem::create_directories(home_ / "home");
  std::filesystem::create_directories(home_ / "data");
  // These variables go to the driver because it is the driver, not this process, that starts the
  // program.
  const std::map<std::string, std::string> env = {
      {"DISPLAY", display},
      {"HOME", (home_ / "home").string()},
      {"XDG_DATA_HOME", (home_ / "data").string()},
      {"XDG_CONFIG_HOME", (home_ / "home" / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / "home" / ".cache").string()},
      {"XDG_RUNTIME_DIR", home_.path().string()},
      {"NO_COLOR", "1"},
  };
  port_ = free_port();
  driver_ = PeerProcess::start({driver, "--port=" + std::to_string(port_), "--host=127.0.0.1"}, env,
                               home_ / "app.log");
  if (!driver_.wait_for_tcp_port(port_, "127.0.0.1", std::chrono::seconds(60))) {
    error = "WebKitWebDriver did not start: " + driver_.log();
    return false;
  }
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", binary}, {"args", nlohmann::json::array({"--automation"})}}}}}}}};
  // Taken before the request, which blocks until the driver has answered, so that the program's
  // start-up time counts from here.
  session_requested_at_ = std::chrono::steady_clock::now();
  auto answer = request("POST", "/session", capabilities);
  if (!answer || !answer->contains("sessionId")) {
    error = "no session: " + last_error_;
    return false;
  }
  // Set only once a session exists; stop() takes a non-empty session_ as the sign that there is
  // one to delete.
  session_ = (*answer)["sessionId"].get<std::string>();
  return true;
}

// The order matters: deleting the session needs a running driver, and the display goes last
// because the program draws on it. Clearing session_ keeps a second call, such as the destructor's
// after an explicit stop(), from deleting the session twice.
void WindowSession::stop() {
  if (!session_.empty()) {
    (void)request("DELETE", "/session/" + session_, std::nullopt);
    session_.clear();
  }
  driver_.stop();
  xvfb_.stop();
}

// WebDriver wraps each result in a "value" member, which is taken off here. The HTTP status is not
// looked at: a failure is recognised by an "error" member inside that value.
std::optional<nlohmann::json> WindowSession::request(const std::string& method, const std::string& path,
                                                     const std::optional<nlohmann::json>& body) {
  std::string error;
  auto text = http_exchange(port_, method, path, body ? body->dump() : std::string(), error);
  if (!text) {
    last_error_ = error;
    return std::nullopt;
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(*text);
  } catch (const std::exception& e) {
    last_error_ = std::string("unreadable answer: ") + e.what() + ": " + text->substr(0, 200);
    return std::nullopt;
  }
  if (!parsed.contains("value")) return parsed;
  const auto& value = parsed["value"];
  if (value.is_object() && value.contains("error")) {
    last_error_ = value.dump();
    return std::nullopt;
  }
  if (path == "/session") return value;
  return value;
}

// Null JSON means either that the request failed or that the script returned null. last_error_ is
// not cleared by a success, so it tells something only after a failure.
nlohmann::json WindowSession::execute(const std::string& script, const nlohmann::json& args) {
  auto value = request("POST", "/session/" + session_ + "/execute/sync",
                       nlohmann::json{{"script", script}, {"args", args}});
  return value ? *value : nlohmann::json();
}

nlohmann::json WindowSession::execute_async(const std::string& script, const nlohmann::json& args) {
  auto value = request("POST", "/session/" + session_ + "/execute/async",
                       nlohmann::json{{"script", script}, {"args", args}});
  return value ? *value : nlohmann::json();
}

// The driver appends its callback to the two arguments given, so done is arguments[2] here. A
// rejected command still calls done, with ok false; a null result therefore points to the request
// itself, not to the command.
nlohmann::json WindowSession::invoke(const std::string& command, const nlohmann::json& args) {
  return execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd: arguments[0], args: "
      "arguments[1]}))"
      "  .then(v => done({ok: true, value: typeof v === 'string' ? JSON.parse(v) : v}),"
      "        e => done({ok: false, failure: e instanceof Error ? e.message : String(e)}));",
      nlohmann::json::array({command, args}));
}

// A failed request yields null, which counts as "not yet", so polling goes on through passing
// errors. The time is checked between scripts only, so a slow one can overrun the limit.
bool WindowSession::wait_until(const std::string& script, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const auto value = execute(script);
    if (value.is_boolean() && value.get<bool>()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool WindowSession::navigate(const std::string& url) {
  return request("POST", "/session/" + session_ + "/url", nlohmann::json{{"url", url}}).has_value();
}

bool WindowSession::close_window() {
  return request("DELETE", "/session/" + session_ + "/window", std::nullopt).has_value();
}

std::string WindowSession::app_log() const { return driver_.log(); }

// Looks through /proc for a living direct child of the driver. The binary's path is resolved first
// because the exe link it is compared with names the real file.
pid_t WindowSession::app_pid() const {
#ifdef TOLV_APP_BINARY
  const std::filesystem::path binary = std::filesystem::weakly_canonical(TOLV_APP_BINARY);
#else
  const std::filesystem::path binary;
#endif
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "PID (COMM) STATE PPID ...": the command may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    // A process that ended since the listing leaves an empty line and is passed over here.
    if (close == std::string::npos) continue;
    // From "812 (my (x) app) S 700" this leaves " S 700", giving state S and parent 700.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != driver_.pid() || state == 'Z') continue;
    std::error_code error;
    // The error code keeps a vanished process from throwing; the empty path it yields does not
    // match a known binary.
    if (binary.empty() || std::filesystem::read_symlink(entry.path() / "exe", error) == binary) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

}  // namespace tolv_test

namespace tolv_test {

bool WindowSession::set_window_size(int width, int height) {
  return request("POST", "/session/" + session_ + "/window/rect",
                 nlohmann::json{{"width", width}, {"height", height}})
      .has_value();
}

bool WindowSession::send_keys(const std::string& css, const std::string& text) {
  const auto element = request("POST", "/session/" + session_ + "/element",
                               nlohmann::json{{"using", "css selector"}, {"value", css}});
  if (!element || !element->is_object() || element->empty()) return false;
  // An element reference is an object with a single entry under a fixed key, so the first value is
  // the id.
  const std::string id = element->begin().value().get<std::string>();
  return request("POST", "/session/" + session_ + "/element/" + id + "/value", nlohmann::json{{"text", text}})
      .has_value();
}

bool WindowSession::press_key(const std::string& key) {
  const nlohmann::json keys =
      nlohmann::json::array({{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}});
  const nlohmann::json actions = {
      {"actions", nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}};
  return request("POST", "/session/" + session_ + "/actions", actions).has_value();
}

std::string WindowSession::screenshot() {
  // Without two frames the picture can still be the one before the last change.
  (void)execute_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  auto value = request("GET", "/session/" + session_ + "/screenshot", std::nullopt);
  if (!value || !value->is_string()) return {};
  const std::string text = value->get<std::string>();
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    // Skips the '=' padding and other characters outside the base64 alphabet.
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // "iV" gives 34 and 21: 12 bits holding 2197, so 2197 >> 4 = 137 (0x89, the first byte of a
    // PNG) goes out and 4 bits wait for the next character. Older bits shift out at the top of
    // buffer, and the mask hides the rest.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace tolv_test
