// A discovery run with one known host that accepts TCP on 631 and 443 and then never answers (a
// sleeping or half-crashed printer), beside the same run without it: the host costs its one
// verification's budget, once, and holds back nothing that the other sources found.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "tolv_test/discovery_peers.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/lab_trust.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHalfDead = "10.231.0.40";

// One verification of the half-dead host: its port probes, then the three checks its open ports
// call for (the IPP candidates on 631, the IPPS candidates on 443, eSCL on 443), each within the
// known-host time-outs.
constexpr auto kHalfDeadBudget = kKnownConnectTimeout + 3 * kKnownProbeTimeout;
constexpr auto kSlack = 1s;

std::set<std::string> device_names(const std::vector<DeviceSummary>& devices) {
  std::set<std::string> names;
  for (const auto& device : devices) names.insert(device.display_name + " @ " + device.host.value_or(""));
  return names;
}

class MomentSink final : public DiscoveryProgressSink {
 public:
  explicit MomentSink(Clock::time_point start) : start_(start) {}
  void emit_discovery_progress(const DiscoveryProgress& progress) override {
    std::lock_guard lock(mutex_);
    if (progress.phase == kPhaseSourcesDone && !bonjour) {
      bonjour = Clock::now() - start_;
      bonjour_devices = device_names(progress.devices);
    }
  }
  std::optional<Clock::duration> bonjour;
  std::set<std::string> bonjour_devices;

 private:
  Clock::time_point start_;
  std::mutex mutex_;
};

struct Moments {
  std::optional<Clock::duration> bonjour;
  std::set<std::string> bonjour_devices;
  Clock::duration final_record{};
  std::set<std::string> final_devices;
};

Moments run_once(Runtime& runtime, std::vector<std::string> seeds, std::uint64_t run_id) {
  const auto start = Clock::now();
  auto sink = std::make_shared<MomentSink>(start);
  const auto result = runtime.block_on(run_discovery(std::move(seeds), {}, sink, run_id, false));
  Moments moments;
  moments.final_record = Clock::now() - start;
  moments.bonjour = sink->bonjour;
  moments.bonjour_devices = sink->bonjour_devices;
  moments.final_devices = device_names(result.progress.devices);
  return moments;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(HalfDeadHostLab, OneSeededHostThatAcceptsAndNeverAnswersHoldsBackNothingElse) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  tolv_test::TempDir dir("tolv-half-dead-lab");
  std::string error;
  // A printer found over mDNS, a WS-Discovery printer and scanner, and the half-dead host.
  auto& mfp = net.add_host("mfp", "10.231.0.11");
  tolv_test::IppEvePrinterOptions options;
  options.name = "Lab MFP";
  options.port = 631;
  options.host = &mfp;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "mfp", options, error);
  ASSERT_TRUE(printer) << error;
  const auto mdns =
      tolv_test::start_avahi(mfp, {{"Lab MFP", "_ipp._tcp", 631, {"rp=ipp/print", "ty=Lab MFP"}}});
  ASSERT_TRUE(mdns.error.empty()) << mdns.error;
  auto& wsd = net.add_host("wsd-mfp", "10.231.0.21");
  ASSERT_EQ(tolv_test::start_wsd_responder(
                wsd, {"--metadata",
                      std::string(TOLV_SOURCE_DIR) +
                          "/libs/print-core/tests/data/wsd/kyocera-ecosys-m2040dn-getresponse-metadata.xml"}),
            "");
  auto& half_dead = net.add_host("half-dead", kHalfDead);
  const auto listener = tolv_test::start_silent_listener(half_dead, {631, 443});
  ASSERT_TRUE(listener.error.empty()) << listener.error;
  tolv_test::empty_lab_trust_store();  // TLS devices pin on first use

  Runtime runtime;
  const Moments without = run_once(runtime, {}, 1);
  ASSERT_EQ(listener.accepted(631) + listener.accepted(443), 0u);  // no other source goes there
  const Moments with = run_once(runtime, {kHalfDead}, 2);

  // What mDNS found goes out when mDNS is done, not when the half-dead host's checks end.
  ASSERT_TRUE(without.bonjour);
  ASSERT_TRUE(with.bonjour);
  EXPECT_LE(*with.bonjour, *without.bonjour + kSlack)
      << seconds(*with.bonjour) << " s against " << seconds(*without.bonjour) << " s";
  EXPECT_EQ(with.bonjour_devices, without.bonjour_devices);
  EXPECT_FALSE(with.bonjour_devices.empty());
  // The host adds its one verification's budget to the run, not one per phase.
  EXPECT_LE(with.final_record, without.final_record + kHalfDeadBudget + kSlack)
      << seconds(with.final_record) << " s against " << seconds(without.final_record) << " s";
  EXPECT_EQ(with.final_devices, without.final_devices);
  // Verified once: one connect per open port for the port probes, then one per check.
  EXPECT_EQ(listener.accepted(631), 2u);
  EXPECT_EQ(listener.accepted(443), 3u);
}

}  // namespace
}  // namespace tolv
