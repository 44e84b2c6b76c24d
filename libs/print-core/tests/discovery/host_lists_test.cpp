// The host lists of the verification rounds: host keys, which hosts the late round takes, and
// the sweep's own list.
#include <gtest/gtest.h>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/sweep.hpp"

namespace tolv {
namespace {

DeviceRoute route(ExecutionAdapter adapter, Reachability reachability, std::optional<std::string> host) {
  DeviceRoute made;
  made.adapter = adapter;
  made.reachability = reachability;
  made.host = std::move(host);
  return made;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= count; ++i) {
    hosts.push_back(prefix + std::to_string(i));
  }
  return hosts;
}

TEST(HostLists, HostKey) {
  EXPECT_EQ(host_key("  Printer.LOCAL...  "), "printer.local");
  EXPECT_EQ(host_key("\t10.0.0.5\n"), "10.0.0.5");
  EXPECT_EQ(host_key("[FD00::5]"), "[fd00::5]");
  EXPECT_EQ(host_key(" . "), "");
  EXPECT_EQ(host_key("Caf\xC3\x89"), "caf\xC3\x89");  // only ASCII letters fold
}

TEST(HostLists, LoopbackKeys) {
  for (const char* key : {"localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "::ffff:127.0.0.1",
                          "[::ffff:127.9.9.9]", "0:0:0:0:0:ffff:7f00:1", "::1%1"}) {
    EXPECT_TRUE(is_loopback_key(key)) << key;
  }
  // IPv4-compatible and NAT64 forms do not reach this machine's loopback (the guard refuses the
  // former anyway); names are judged by what they resolve to.
  for (const char* key : {"localhost.lan", "128.0.0.1", "10.0.0.127", "::2", "::127.0.0.1", "64:ff9b::7f00:1",
                          "::ffff:10.0.0.1", "0x7f.1", ""}) {
    EXPECT_FALSE(is_loopback_key(key)) << key;
  }
}

TEST(HostLists, LateListPassesOverLoopbackDuplicatesAndConfirmedHosts) {
  const std::vector<DeviceRoute> routes = {
      route(ExecutionAdapter::Ipp, Reachability::OnlineNow, "both.lan"),
      route(ExecutionAdapter::Escl, Reachability::OnlineNow, "BOTH.lan."),
      route(ExecutionAdapter::Ipp, Reachability::OnlineNow, "printer-only.lan"),
      route(ExecutionAdapter::Escl, Reachability::OnlineNow, "scanner-only.lan"),
      route(ExecutionAdapter::Ipp, Reachability::ConnectionOnly, "weak.lan"),
      route(ExecutionAdapter::Escl, Reachability::ConnectionOnly, "weak.lan"),
      route(ExecutionAdapter::AppSocket, Reachability::ConnectionOnly, " raw.lan"),
      route(ExecutionAdapter::Lpd, Reachability::Stale, "stale.lan"),
      route(ExecutionAdapter::Ipp, Reachability::OnlineNow, std::nullopt),
  };
  EXPECT_EQ(reachable_route_hosts(routes),
            (std::vector<std::string>{"both.lan", "BOTH.lan.", "printer-only.lan", "scanner-only.lan",
                                      "weak.lan", "weak.lan", " raw.lan"}));
  const auto late = late_verification_hosts({"localhost", " LocalHost.. ", "127.0.0.1", "127.8.9.10", "::1",
                                             "::ffff:127.0.0.1", "10.0.0.127", " Known.lan "},
                                            {"known.lan.", "KNOWN.LAN", "", "   "}, {"both.lan"}, routes);
  EXPECT_EQ(late, (std::vector<std::string>{"10.0.0.127", "Known.lan", "printer-only.lan", "scanner-only.lan",
                                            "weak.lan", "raw.lan"}));
}

TEST(HostLists, LateListHoldsSixteenAndKnownHostsComeFirst) {
  std::vector<DeviceRoute> routes;
  for (const auto& host : numbered("found", 10)) {
    routes.push_back(route(ExecutionAdapter::AppSocket, Reachability::ConnectionOnly, host));
  }
  const auto late =
      late_verification_hosts(numbered("known", 12), numbered("wsd", 3), {"queue1", "queue2"}, routes);
  ASSERT_EQ(late.size(), kMaxLateHosts);
  EXPECT_EQ(late.front(), "known1");
  EXPECT_EQ(late[11], "known12");
  EXPECT_EQ(late[12], "wsd1");
  EXPECT_EQ(late[15], "queue1");
  EXPECT_TRUE(late_verification_hosts({}, {}, {}, {}).empty());
}

TEST(HostLists, SweepListAndPermits) {
  SweepPlan plan;
  plan.hosts = {"10.0.0.5", "10.0.0.5 ", "",          "10.0.0.6", "Printer",
                "printer",  "printer.",  "[fd00::5]", "fd00::5"};
  EXPECT_EQ(sweep_host_list(plan), (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "Printer", "printer",
                                                             "printer.", "[fd00::5]", "fd00::5"}));
  plan.hosts = numbered("h", 300);
  const auto capped = sweep_host_list(plan);
  ASSERT_EQ(capped.size(), 256U);
  EXPECT_EQ(capped.back(), "h256");
  for (const auto& [concurrency, permits] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {1, 4}, {4, 4}, {5, 5}, {32, 32}}) {
    EXPECT_EQ(sweep_permits(concurrency), permits) << concurrency;
  }
}

}  // namespace
}  // namespace tolv
