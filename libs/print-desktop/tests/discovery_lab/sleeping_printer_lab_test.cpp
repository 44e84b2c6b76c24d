// Printers that are asleep when a discovery run starts: each takes TCP at once and answers
// nothing for its first seconds (a proxy in front of ippeveprinter). Two are known hosts, two
// only the sweep finds; every one of them is found in the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

#include "../discovery/recording_sink.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/lab_trust.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

std::set<std::string> ipp_hosts(const std::vector<DeviceSummary>& devices) {
  std::set<std::string> hosts;
  for (const auto& device : devices) {
    for (const auto& route : device.routes) {
      if (route.adapter == ExecutionAdapter::Ipp && route.reachability == Reachability::OnlineNow &&
          route.host)
        hosts.insert(*route.host);
    }
  }
  return hosts;
}

struct Sleeper {
  std::string name;
  std::string address;
  std::chrono::milliseconds asleep;
  bool seeded;
};

TEST(SleepingPrinterLab, PrintersAsleepFourAndEightSecondsAreFoundAsKnownAndAsSweepHosts) {
  TOLV_ENTER_LAB();
  tolv_test::empty_lab_trust_store();
  tolv_test::LabNetwork net;
  tolv_test::TempDir dir("tolv-sleeping-lab");
  const Sleeper sleepers[] = {{"known-4s", "10.231.0.41", 4s, true},
                              {"known-8s", "10.231.0.42", 8s, true},
                              {"swept-4s", "10.231.0.43", 4s, false},
                              {"swept-8s", "10.231.0.44", 8s, false}};
  std::vector<std::unique_ptr<tolv_test::IppEvePrinter>> printers;
  std::vector<tolv_test::SleepingProxy> proxies;
  std::vector<std::string> seeds;
  for (const auto& sleeper : sleepers) {
    auto& host = net.add_host(sleeper.name, sleeper.address);
    tolv_test::IppEvePrinterOptions options;
    options.name = sleeper.name;
    options.port = 8631;
    options.host = &host;
    std::string error;
    printers.push_back(tolv_test::IppEvePrinter::start(dir.path() / sleeper.name, options, error));
    ASSERT_TRUE(printers.back()) << error;
    proxies.push_back(tolv_test::start_sleeping_proxy(host, 631, 8631, sleeper.asleep));
    ASSERT_TRUE(proxies.back().error.empty()) << proxies.back().error;
    if (sleeper.seeded) seeds.push_back(sleeper.address);
  }

  Runtime runtime;
  auto sink = std::make_shared<RecordingSink>();
  const auto result = runtime.block_on(run_discovery(seeds, {}, sink, 1, true));

  // The known hosts are found by the known-host verification itself.
  const auto known_checked = std::find_if(sink->records.begin(), sink->records.end(),
                                          [](const auto& r) { return r.phase == kPhaseKnownChecked; });
  ASSERT_NE(known_checked, sink->records.end());
  const std::set<std::string> found_known = ipp_hosts(known_checked->devices);
  const std::set<std::string> found = ipp_hosts(result.progress.devices);
  for (std::size_t i = 0; i < std::size(sleepers); ++i) {
    const auto& sleeper = sleepers[i];
    EXPECT_TRUE(found.contains(sleeper.address)) << sleeper.name;
    EXPECT_EQ(found_known.contains(sleeper.address), sleeper.seeded) << sleeper.name;
    // It was asleep when first asked: its first connections came before it woke.
    EXPECT_GT(proxies[i].accepted(), 1u) << sleeper.name;
  }
}

}  // namespace
}  // namespace tolv
