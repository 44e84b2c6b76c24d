// The window's figures, measured on the real program under Xvfb in a private lab namespace:
// start-up until the front end has painted, resident memory of the program and its web
// processes after start, and one bridge round trip (median of 1000) of a command against the
// host's direct answer that skips the runtime, printed with their ratio.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/window_lab/webdriver.hpp"

namespace {

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string name_of(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The program and every process below it (its web and network processes).
long program_rss_kib() {
  std::vector<int> pids;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      const int pid = std::atoi(entry->d_name);
      if (pid > 0) pids.push_back(pid);
    }
    closedir(dir);
  }
  std::vector<int> tree;
  for (int pid : pids) {
    if (name_of(pid).rfind("tolv-ubo-qx", 0) == 0) tree.push_back(pid);
  }
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (int pid : pids) {
      if (parent_of(pid) == tree[i] && std::find(tree.begin(), tree.end(), pid) == tree.end())
        tree.push_back(pid);
    }
  }
  long total = 0;
  for (int pid : tree) total += rss_kib(pid);
  return total;
}

// The page's timer is coarse (a millisecond here), so each of the 1000 samples is the mean of
// a batch of 20 sequential calls.
const char* kRoundTrips =
    "const done = arguments[arguments.length - 1];"
    "const message = JSON.stringify({cmd: arguments[0], args: arguments[1]});"
    "const handler = window.webkit.messageHandlers.tolv;"
    "(async () => { const times = [];"
    "  for (let i = 0; i < 1000; ++i) { const t = performance.now();"
    "    for (let k = 0; k < 20; ++k) await handler.postMessage(message);"
    "    times.push((performance.now() - t) / 20); }"
    "  times.sort((a, b) => a - b); done(times[500]); })().catch(e => done(-1));";

}  // namespace

int main() {
  const std::string reason = tolv_test::enter_private_lab();
  if (!reason.empty()) {
    std::fprintf(stderr, "cannot enter the lab: %s\n", reason.c_str());
    return 1;
  }
  tolv_test::WindowSession window;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  if (!window.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!window.wait_until("return document.getElementById('root') !== null && "
                         "document.getElementById('root').childElementCount > 0;",
                         std::chrono::seconds(60))) {
    std::fprintf(stderr, "the page did not paint\n");
    return 1;
  }
  // Two animation frames: the first paint of the rendered shell has reached the screen.
  window.execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
  const double startup_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto paint = window.execute(
      "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
      "return p ? p.startTime : -1;");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rss = program_rss_kib();
  const auto command =
      window.execute_async(kRoundTrips, nlohmann::json::array({"list_tofu_pins", nlohmann::json::object()}));
  const auto direct =
      window.execute_async(kRoundTrips, nlohmann::json::array({"plugin:event|listen", {{"event", "bench"}}}));
  std::printf("start-up to first paint (driver session, program start, page load): %.0f ms\n", startup_ms);
  std::printf("first contentful paint after navigation start: %.0f ms\n",
              paint.is_number() ? paint.get<double>() : -1.0);
  std::printf("resident memory after start (program and its web processes): %.1f MiB\n", rss / 1024.0);
  const double c = command.is_number() ? command.get<double>() : -1;
  const double d = direct.is_number() ? direct.get<double>() : -1;
  std::printf(
      "bridge round trip, median of 1000 samples: command list_tofu_pins %.3f ms, direct host answer %.3f "
      "ms, ratio "
      "%.2f\n",
      c, d, d > 0 ? c / d : 0.0);
  return 0;
}
