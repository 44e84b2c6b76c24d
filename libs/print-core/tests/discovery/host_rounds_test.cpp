// The verification rounds over a scripted verifier: how many hosts verify at once, with which
// time-outs, and in which order their routes come back.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/sweep.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// A verifier whose hosts answer after a scripted delay with one route named after the host.
struct ScriptedVerifier {
  std::map<std::string, std::chrono::milliseconds> delays;  // default 20 ms
  std::set<std::string> throwing;
  std::set<std::string> silent;  // answer with no route

  std::mutex mutex;
  int running = 0;
  int most_running = 0;
  std::vector<std::string> started;
  std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> timeouts;

  HostVerifier verifier() {
    return [this](std::string host, std::chrono::nanoseconds connect,
                  std::chrono::nanoseconds probe) -> Awaitable<std::vector<DeviceRoute>> {
      {
        std::lock_guard lock(mutex);
        ++running;
        most_running = std::max(most_running, running);
        started.push_back(host);
        timeouts.emplace_back(connect, probe);
      }
      const auto delay = delays.contains(host) ? delays.at(host) : 20ms;
      co_await sleep_for(delay);
      {
        std::lock_guard lock(mutex);
        --running;
      }
      if (throwing.contains(host)) {
        throw std::runtime_error("verification broke");
      }
      std::vector<DeviceRoute> routes;
      if (!silent.contains(host)) {
        DeviceRoute route;
        route.uri = "socket://" + host + ":9100";
        route.host = host;
        routes.push_back(route);
      }
      co_return routes;
    };
  }
};

std::vector<std::string> route_hosts(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> hosts;
  for (const auto& route : routes) {
    hosts.push_back(*route.host);
  }
  return hosts;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= count; ++i) {
    hosts.push_back(prefix + std::to_string(i));
  }
  return hosts;
}

class HostRounds : public ::testing::Test {
 protected:
  template <class T>
  T run(Awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }
  Runtime runtime_{RuntimeOptions{4, 2}};
};

TEST_F(HostRounds, KnownHostsFourAtATimeInTheOrderTheyEnd) {
  ScriptedVerifier script;
  script.delays = {{"slow", 300ms}, {"fast", 5ms}};
  script.throwing = {"broken"};
  script.silent = {"quiet"};
  const auto routes =
      run(verify_known_hosts({"slow", "a", "broken", "quiet", "b", "c", "fast", "d"}, script.verifier()));
  const auto hosts = route_hosts(routes);
  ASSERT_EQ(hosts.size(), 6U);  // the broken and the quiet host add nothing
  EXPECT_EQ(hosts.back(), "slow");
  EXPECT_EQ(script.most_running, 4);
  for (const auto& [connect, probe] : script.timeouts) {
    EXPECT_EQ(connect, 1s);
    EXPECT_EQ(probe, 2500ms);
  }
  ScriptedVerifier none;
  EXPECT_TRUE(run(verify_known_hosts({}, none.verifier())).empty());
  EXPECT_TRUE(none.started.empty());
}

TEST_F(HostRounds, LateVerificationPausesOnlyWhenItHasHosts) {
  ScriptedVerifier script;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(run_late_verification({}, script.verifier())).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(script.started.empty());

  script.delays = {{"late1", 200ms}};
  start = std::chrono::steady_clock::now();
  const auto routes = run(run_late_verification(numbered("late", 9), script.verifier()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms + 200ms);
  EXPECT_EQ(routes.size(), 9U);
  EXPECT_EQ(route_hosts(routes).back(), "late1");
  EXPECT_EQ(script.most_running, 4);
  EXPECT_EQ(script.timeouts.front(),
            std::make_pair(std::chrono::nanoseconds(1s), std::chrono::nanoseconds(2500ms)));
}

TEST_F(HostRounds, SweepCollectsInHostListOrder) {
  ScriptedVerifier script;
  // The first hosts finish last.
  for (int i = 1; i <= 40; ++i) {
    script.delays["10.0.0." + std::to_string(i)] = std::chrono::milliseconds(5 * (41 - i));
  }
  script.silent = {"10.0.0.7"};
  script.throwing = {"10.0.0.9"};
  SweepPlan plan;
  plan.hosts = {" 10.0.0.1", "10.0.0.1"};
  for (int i = 2; i <= 40; ++i) {
    plan.hosts.push_back("10.0.0." + std::to_string(i));
  }
  plan.hosts.push_back("");
  plan.concurrency = 8;
  plan.connect_timeout = 123ms;
  plan.probe_timeout = 456ms;
  const SweepResult result = run(run_sweep(plan, script.verifier()));
  EXPECT_EQ(result.hosts_scanned, 40U);
  EXPECT_TRUE(result.issues.empty());
  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) {
    if (i != 7 && i != 9) {
      expected.push_back("10.0.0." + std::to_string(i));
    }
  }
  EXPECT_EQ(route_hosts(result.routes), expected);
  EXPECT_EQ(script.most_running, 8);
  for (const auto& [connect, probe] : script.timeouts) {
    EXPECT_EQ(connect, 123ms);
    EXPECT_EQ(probe, 456ms);
  }
}

TEST_F(HostRounds, SweepBoundsAndEmptyPlans) {
  ScriptedVerifier script;
  script.silent = {};
  SweepPlan plan;
  plan.hosts = numbered("h", 300);
  plan.concurrency = 1;
  plan.hosts.resize(300);
  script.delays = {};
  const SweepResult capped = run(run_sweep(plan, script.verifier()));
  EXPECT_EQ(capped.hosts_scanned, 256U);
  EXPECT_EQ(capped.routes.size(), 256U);
  EXPECT_EQ(script.most_running, 4);  // a concurrency below 5 gives 4

  ScriptedVerifier nobody;
  const SweepResult empty = run(run_sweep(SweepPlan{}, nobody.verifier()));
  EXPECT_EQ(empty.hosts_scanned, 0U);
  EXPECT_TRUE(empty.routes.empty());
  EXPECT_TRUE(nobody.started.empty());

  ScriptedVerifier silent;
  SweepPlan quiet;
  quiet.hosts = numbered("q", 10);
  for (const auto& host : quiet.hosts) {
    silent.silent.insert(host);
  }
  const SweepResult none = run(run_sweep(quiet, silent.verifier()));
  EXPECT_EQ(none.hosts_scanned, 10U);
  EXPECT_TRUE(none.routes.empty());
}

}  // namespace
}  // namespace tolv
