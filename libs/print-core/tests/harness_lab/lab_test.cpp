// The lab itself: private namespaces must hold, or every lab test could reach the real network.
#include <gtest/gtest.h>

#include "tolv_test/lab.hpp"

namespace tolv_test {
namespace {

TEST(Lab, PrivateNamespaceHasOnlyLoopbackAndOwnHosts) {
  TOLV_ENTER_LAB();
  const auto links = run_command({"ip", "-o", "link"});
  ASSERT_EQ(links.exit_code, 0);
  // Only "lo" exists in a fresh network namespace.
  EXPECT_EQ(links.output.find("eth"), std::string::npos) << links.output;
  add_lab_address("10.231.0.5/24");
  set_lab_hosts({{"10.231.0.5", "printer.lab"}});
  const auto resolved = run_command({"getent", "hosts", "printer.lab"});
  EXPECT_NE(resolved.output.find("10.231.0.5"), std::string::npos) << resolved.output;
}

TEST(Lab, PeerServesOnLoopbackAndStops) {
  TOLV_ENTER_LAB();
  TempDir dir;
  auto peer = PeerProcess::start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr,fork", "SYSTEM:cat >/dev/null"},
                                 {}, dir / "socat.log");
  ASSERT_TRUE(peer.wait_for_tcp_port(9100)) << peer.log();
  peer.stop();
  EXPECT_FALSE(tcp_port_open(9100));
}

}  // namespace
}  // namespace tolv_test
