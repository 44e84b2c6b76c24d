// A host that accepts TCP on 631 and 443 and then never answers (a half-crashed printer): the
// host ladder gives it every check the ladder has for those ports, each IPP candidate walk in
// full with its slower second pass, and opens no connection beyond them.
#include <gtest/gtest.h>

#include <chrono>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/lab_trust.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

TEST(HalfDeadHostLab, EveryCandidateIsTriedOnceAndTheSlowerPassThreeTimes) {
  TOLV_ENTER_LAB();
  tolv_test::empty_lab_trust_store();
  tolv_test::LabNetwork net;
  const auto listener =
      tolv_test::start_silent_listener(net.add_host("half-dead", "10.231.0.40"), {631, 443});
  ASSERT_TRUE(listener.error.empty()) << listener.error;

  Runtime runtime;
  // Short time-outs: the counts, not the waits, are what this shows.
  const auto routes = runtime.block_on(verify_host("10.231.0.40", 500ms, 100ms));
  EXPECT_TRUE(routes.empty());
  // 631: the port probe, the 18 candidates (IPPS first, then plain IPP), the reachability
  // connect, the three slower tries.
  EXPECT_EQ(listener.accepted(631), 1u + 18u + 1u + 3u);
  // 443: the port probe, the 9 IPPS candidates, the reachability connect, the three slower
  // tries, then eSCL over HTTPS.
  EXPECT_EQ(listener.accepted(443), 1u + 9u + 1u + 3u + 1u);
}

}  // namespace
}  // namespace tolv
