// The LAN sweep over the lab's /24 (250 addresses that answer nothing and a few live hosts),
// and the known-host and late rounds against the same hosts.
#include <gtest/gtest.h>

#include "discovery_peers.hpp"
#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/sweep.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using namespace discovery_lab;
using tolv_test::LabHost;
using tolv_test::LabNetwork;

std::vector<std::string> uris(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& route : routes) {
    out.push_back(route.uri);
  }
  return out;
}

class SweepLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    lab_trust_store();
    net_ = std::make_unique<LabNetwork>();
    LabHost& printer = net_->add_host("printer", "10.231.0.11");
    ipp_ = start_ippeveprinter(printer, 631, "SweepPrinter");
    ASSERT_TRUE(ipp_);
    LabHost& scanner = net_->add_host("scanner", "10.231.0.77");
    start_escl_http(scanner, 80, escl_document_root(scanner, "Sweep Scanner"));
    LabHost& raw = net_->add_host("raw", "10.231.0.200");
    start_tcp_sink(raw, 9100);
    for (int i = 2; i <= 254; ++i) {
      if (i != 11 && i != 77 && i != 200) {
        net_->add_silent_address("silent-" + std::to_string(i), "10.231.0." + std::to_string(i));
      }
    }
  }
  std::unique_ptr<LabNetwork> net_;
  std::unique_ptr<tolv_test::IppEvePrinter> ipp_;
};

TEST_F(SweepLab, SubnetSweepFindsTheLiveHostsAmongSilentOnes) {
  Runtime runtime;
  SweepPlan plan;  // the discovery run's plan: 350 ms, 1.8 s, 256 hosts, 32 at once
  plan.include_subnet_sweep = true;
  const auto started = std::chrono::steady_clock::now();
  const SweepResult result = runtime.block_on(run_sweep(plan));
  const auto took = std::chrono::steady_clock::now() - started;
  // The client's lab0 is 10.231.0.1/24: every other address of the /24 is probed once.
  EXPECT_EQ(result.hosts_scanned, 253U);
  EXPECT_TRUE(result.issues.empty());
  const auto found = uris(result.routes);
  ASSERT_EQ(found.size(), 4U) << ::testing::PrintToString(found);
  EXPECT_TRUE(found[0].starts_with("ipps://10.231.0.11:631/")) << found[0];
  EXPECT_TRUE(found[1].starts_with("ipp://10.231.0.11:631/")) << found[1];
  EXPECT_EQ(found[2], "http://10.231.0.77:80/eSCL");
  EXPECT_EQ(found[3], "socket://10.231.0.200:9100");
  EXPECT_EQ(result.routes[3].reachability, Reachability::ConnectionOnly);
  std::cout << "sweep of 253 hosts took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  // Subnet sweep off: only the plan's own hosts.
  SweepPlan listed;
  listed.hosts = {"10.231.0.77", " 10.231.0.77 ", "", "10.231.0.5", "raw"};
  const SweepResult few = runtime.block_on(run_sweep(listed));
  EXPECT_EQ(few.hosts_scanned, 3U);
  EXPECT_EQ(uris(few.routes), (std::vector<std::string>{"http://10.231.0.77:80/eSCL", "socket://raw:9100"}));
}

TEST_F(SweepLab, KnownHostsThenLateVerification) {
  Runtime runtime;
  const auto known =
      runtime.block_on(verify_known_hosts({"10.231.0.5", "printer", "10.231.0.77", "10.231.0.6"}));
  ASSERT_EQ(known.size(), 3U) << ::testing::PrintToString(uris(known));
  // The late round passes over loopback and the printer host only when it has both an online
  // IPP and an online eSCL route; a raw port's host is looked at again.
  std::vector<DeviceRoute> routes = known;
  const auto late_hosts = late_verification_hosts({"printer", "localhost", "127.0.0.1"}, {"raw"}, {}, routes);
  EXPECT_EQ(late_hosts, (std::vector<std::string>{"printer", "raw", "10.231.0.77"}));
  const auto late = runtime.block_on(run_late_verification(late_hosts));
  EXPECT_EQ(late.size(), 4U) << ::testing::PrintToString(uris(late));
}

}  // namespace
}  // namespace tolv
