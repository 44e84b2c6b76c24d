// Reading the ARP table: every layout of the recorded "arp" outputs, and the line rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "print_desktop/arp/arp_table.hpp"

namespace tolv {
namespace {

using Hosts = std::vector<std::string>;

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(TOLV_TEST_DATA_DIR) + "/arp/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ArpTable, EveryRecordedLayout) {
  const std::vector<std::pair<std::string, Hosts>> cases = {
      {"arp-a-one-host.windows-10.txt", {"10.0.0.175"}},
      {"arp-a.windows-10.txt", {"10.0.0.1", "10.0.0.175", "10.0.0.187", "10.0.0.198"}},
      {"arp-a.freebsd11.txt", {"10.0.2.15", "10.0.2.2", "10.0.2.3"}},
      {"arp-a.macos-osx.txt",
       {"192.168.1.1", "192.168.1.118", "192.168.1.120", "192.168.1.135", "192.168.1.156"}},
      {"arp-an.macos-10.12.6.txt", {"10.0.2.2", "10.0.2.3"}},
      {"arp-a.netbsd8.2.txt", {"10.0.2.2", "10.0.2.3"}},
      {"arp-an.openbsd6.txt", {"10.0.2.2", "10.0.2.3", "10.0.2.15"}},
      {"arp-a.solaris10.txt", {"10.0.2.2", "10.0.2.3"}},
      {"arp-a.ubuntu-18.04.txt", {"192.168.16.254", "192.168.16.2"}},
      {"arp-an.ubuntu-18.04.txt", {"192.168.16.254", "192.168.16.2"}},
  };
  for (const auto& [file, hosts] : cases) {
    const std::string text = data_file(file);
    const Hosts parsed = parse_arp_table(text);
    EXPECT_EQ(parsed, hosts) << file;
    // CRLF line ends read the same.
    std::string crlf;
    for (const char c : text) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(parse_arp_table(crlf), hosts) << file;
  }
}

TEST(ArpTable, LineRules) {
  const std::vector<std::pair<std::string, Hosts>> cases = {
      {"Interface: 192.168.1.10 --- 0x3\n  192.168.1.1   aa-bb-cc-dd-ee-ff   dynamic\n", {"192.168.1.1"}},
      {"INTERFACE: 192.168.1.10 --- 0x3\n", {}},
      {"  Internet Address      Physical Address      Type\n", {}},
      {"? (192.168.1.5) at aa:bb:cc:dd:ee:ff [ether] on eth0\n", {"192.168.1.5"}},
      {"? (192.168.1.5) at <incomplete> on eth0\n", {}},
      {"? (192.168.1.5) at (INCOMPLETE) on eth0\n", {}},
      {"192.168.1.6 (192.168.1.5 at aa:bb\n", {}},
      {"printer.lan (10.1.1.1) at aa:bb [ether]\n", {"10.1.1.1"}},
      {"? ( 10.1.1.1) at aa:bb\n", {}},
      {"192.168.1.255 ff-ff\n10.1.2.255 ff\n172.20.0.255 ff\n", {}},
      {"224.0.0.22 01-00\n239.255.255.250 01-00\n255.255.255.255 ff\n8.8.8.8 aa\n", {}},
      {"172.15.0.1 a\n172.32.0.1 a\n172.16.0.1 a\n172.31.255.254 a\n", {"172.16.0.1", "172.31.255.254"}},
      {"192.168.001.002 a\n192.168.1.2. a\n+10.0.0.1 a\n10.0.0.1x a\n1.2.3.4.5 a\n10.0.0 a\n", {}},
      {"10.0.0.9 a\n? (10.0.0.3) at b\n10.0.0.9 c\n", {"10.0.0.9", "10.0.0.3"}},
      {"\t10.0.0.4\tab\n\n\n   \n", {"10.0.0.4"}},
      {"fe80::1 aa\nfd00::5 aa\n", {}},
      {"8.8.8.8 10.0.0.1\n", {}},  // an address that is not private is no device-name column
      {"10.0.0.7", {"10.0.0.7"}},
      {"", {}},
      {"\xFF\xFE garbage\n", {}},
  };
  for (const auto& [text, hosts] : cases) {
    EXPECT_EQ(parse_arp_table(text), hosts) << text;
  }
}

TEST(ArpTable, TheCommandAndItsOutcome) {
  const CommandSpec command = arp_command();
  EXPECT_EQ(command.program, "arp");
  EXPECT_EQ(command.args, std::vector<std::string>{"-a"});
  EXPECT_TRUE(command.env.empty());
  EXPECT_EQ(command.timeout, std::chrono::seconds(2));
  EXPECT_EQ(command.stdout_limit, 131072U);
  EXPECT_EQ(command.stderr_limit, 8192U);

  EXPECT_TRUE(arp_hosts_from_run(fail(IoError{IoErrorKind::NotFound, "arp not found"})).empty());
  CommandOutput timed_out;
  timed_out.timed_out = true;
  timed_out.exit_code = std::nullopt;
  timed_out.stdout_bytes = "? (10.0.0.8) at aa [ether] on eth0\n? (10.0.0.\xFF";
  timed_out.stderr_bytes = "? (10.0.0.99) at aa\n";
  EXPECT_EQ(arp_hosts_from_run(timed_out), Hosts{"10.0.0.8"});
  CommandOutput failed;
  failed.exit_code = 1;
  failed.stdout_bytes = "10.0.0.12 aa\n";
  EXPECT_EQ(arp_hosts_from_run(failed), Hosts{"10.0.0.12"});
}

}  // namespace
}  // namespace tolv
