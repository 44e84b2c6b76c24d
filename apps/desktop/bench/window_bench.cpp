// The window's figures, measured on the real program under Xvfb in a private lab namespace,
// beside the floor: a minimal WebKitGTK program showing a one-line page in a window of the same
// size, started the same way in the same run. For each: the time from asking the driver for the
// program until its page has painted, and the proportional memory (PSS) of its own process tree
// once started; printed with their ratios. Then one bridge round trip (median of 1000) of a
// command against the host's direct answer that skips the runtime.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/window_lab/webdriver.hpp"

namespace {

using namespace std::chrono_literals;

// Starts of each program unless the first argument names another count.
constexpr int kDefaultRunsEach = 5;
// Memory is read once the start-up work (the first discovery's page updates) has settled.
constexpr auto kSettleBeforeMemory = 3s;

int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The processes a process started: the kernel's per-thread child lists where it keeps them,
// else every process whose parent it is.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool listed = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream list(task.path() / "children");
    if (!list) continue;
    listed = true;
    int child = 0;
    while (list >> child) out.push_back(child);
  }
  if (listed) return out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int candidate = std::stoi(name);
    if (parent_of(candidate) == pid) out.push_back(candidate);
  }
  return out;
}

// Every process below `root`, not `root` itself.
std::vector<int> descendants_of(int root) {
  std::vector<int> tree = children_of(root);
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (int child : children_of(tree[i])) {
      if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
    }
  }
  return tree;
}

// CPU time (user and system) that the processes below `root` have used so far.
double tree_cpu_ms(int root) {
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  double total = 0;
  for (int pid : descendants_of(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    rest >> utime >> stime;
    total += static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(ticks_per_second);
  }
  return total;
}

struct Memory {
  long pss_kib = 0;
  long pss_anon_kib = 0;
  int processes = 0;
};

Memory tree_memory(int root) {
  Memory m;
  for (int pid : descendants_of(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    bool seen = false;
    while (std::getline(rollup, line)) {
      std::istringstream fields(line);
      std::string key;
      long value = 0;
      if (!(fields >> key >> value)) continue;  // the first line names the range
      if (key == "Pss:") {
        m.pss_kib += value;
        seen = true;
      } else if (key == "Pss_Anon:") {
        m.pss_anon_kib += value;
      }
    }
    if (seen) ++m.processes;
  }
  return m;
}

struct Figures {
  double first_paint_ms = -1;
  double cpu_until_paint_ms = -1;
  double contentful_paint_ms = -1;
  Memory memory;
};

// One start of `binary` in a fresh Xvfb and driver: until `painted` holds and two animation
// frames have passed, then its memory.
bool measure_once(const std::string& binary, const std::string& painted, Figures& out, std::string& error) {
  tolv_test::WindowSession window;
  if (!window.start(error, binary)) return false;
  if (!window.wait_until(painted, 60s)) {
    error = binary + ": the page did not paint";
    return false;
  }
  window.execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
  out.first_paint_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 window.session_requested_at())
                           .count();
  out.cpu_until_paint_ms = tree_cpu_ms(window.driver_pid());
  const auto paint = window.execute(
      "const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');"
      "return p ? p.startTime : -1;");
  out.contentful_paint_ms = paint.is_number() ? paint.get<double>() : -1.0;
  std::this_thread::sleep_for(kSettleBeforeMemory);
  out.memory = tree_memory(window.driver_pid());
  return true;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename T>
T least(const std::vector<T>& values) {
  return *std::min_element(values.begin(), values.end());
}

struct Series {
  std::vector<double> paint, contentful, cpu;
  std::vector<long> pss, anon;
  int processes = 0;
  void add(const Figures& f) {
    paint.push_back(f.first_paint_ms);
    contentful.push_back(f.contentful_paint_ms);
    cpu.push_back(f.cpu_until_paint_ms);
    pss.push_back(f.memory.pss_kib);
    anon.push_back(f.memory.pss_anon_kib);
    processes = f.memory.processes;
  }
  void print(const char* name) const {
    std::printf(
        "%-16s first paint %6.0f ms (least %6.0f; contentful paint after navigation %5.0f ms, CPU time until then "
        "%5.0f ms)   PSS %6.1f MiB (least %6.1f; anonymous %6.1f MiB, %d processes)\n",
        name, median(paint), least(paint), median(contentful), median(cpu), median(pss) / 1024.0,
        least(pss) / 1024.0, median(anon) / 1024.0, processes);
  }
};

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
    "  times.sort((a, b) => a - b); done(times[500]); })().catch(e => done(String(e)));";

}  // namespace

int main(int argc, char** argv) {
  const int runs_each = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRunsEach;
  const std::string reason = tolv_test::enter_private_lab();
  if (!reason.empty()) {
    std::fprintf(stderr, "cannot enter the lab: %s\n", reason.c_str());
    return 1;
  }
  const std::string app_painted =
      "return document.getElementById('root') !== null && "
      "document.getElementById('root').childElementCount > 0;";
  const std::string floor_painted = "return document.body !== null && document.body.innerText.length > 0;";
  Series app, floor;
  std::string error;
  // Alternating, so that a slow moment of the machine falls on both.
  for (int run = 0; run < runs_each; ++run) {
    Figures f;
    if (!measure_once(TOLV_MINIMAL_WINDOW_BINARY, floor_painted, f, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    floor.add(f);
    if (!measure_once(TOLV_APP_BINARY, app_painted, f, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    app.add(f);
  }
  std::printf(
      "start-up beside a minimal WebKitGTK program (median of %d starts each, program's own process tree):\n",
      runs_each);
  floor.print("minimal program");
  app.print("application");
  std::printf(
      "ratio application / minimal program: first paint %.2f (goal <= 1.30), PSS %.2f (goal <= 1.20), CPU "
      "time "
      "until first paint %.2f\n",
      median(app.paint) / median(floor.paint),
      static_cast<double>(median(app.pss)) / static_cast<double>(median(floor.pss)),
      median(app.cpu) / median(floor.cpu));

  tolv_test::WindowSession window;
  if (!window.start(error) || !window.wait_until(app_painted, 60s)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto command =
      window.execute_async(kRoundTrips, nlohmann::json::array({"list_tofu_pins", nlohmann::json::object()}));
  const auto direct =
      window.execute_async(kRoundTrips, nlohmann::json::array({"plugin:event|listen", {{"event", "bench"}}}));
  // A sample run that failed answers its error text (or the driver's), printed in place of -1.
  for (const auto* answer : {&command, &direct}) {
    if (!answer->is_number()) std::fprintf(stderr, "bridge round trip failed: %s\n", answer->dump().c_str());
  }
  const double c = command.is_number() ? command.get<double>() : -1;
  const double d = direct.is_number() ? direct.get<double>() : -1;
  std::printf(
      "bridge round trip, median of 1000 samples: command list_tofu_pins %.3f ms, direct host answer %.3f "
      "ms, ratio %.2f\n",
      c, d, d > 0 ? c / d : 0.0);
  return 0;
}
