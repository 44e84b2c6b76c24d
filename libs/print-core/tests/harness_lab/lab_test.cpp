// The lab itself: private namespaces must hold, or every lab test could reach the real network.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

TEST(Lab, EtcChangesStayInTheLab) {
  if (in_private_lab()) {
    GTEST_SKIP() << "this process already entered the lab; the machine's /etc is not visible";
  }
  const std::string before = read_file("/etc/hosts");
  const pid_t child = fork();
  if (child == 0) {
    // A child process enters the lab, so this process can compare with the machine's /etc.
    const bool entered = enter_private_lab().empty();
    if (entered) {
      set_lab_etc_file("hosts.lpd", "localhost\n");
      mount_lab_tmpfs("/run");
    }
    const bool seen = entered && read_file("/etc/hosts.lpd") == "localhost\n";
    leave_private_lab();
    _exit(seen ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file("/etc/hosts"), before);
  EXPECT_FALSE(std::filesystem::exists("/etc/hosts.lpd"));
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
