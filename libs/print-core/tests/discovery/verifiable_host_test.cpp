// Which host texts the ladder looks up at all.
#include <gtest/gtest.h>

#include "print_core/discovery/verify_host.hpp"

namespace tolv {
namespace {

TEST(HostText, VerifiableHosts) {
  for (const char* host : {"10.0.0.5", " 10.0.0.5\t", "printer", "printer.local", "printer.local.",
                           "my_printer-2.lan", "fd00::5", "[fd00::5]", "::ffff:10.0.0.5", "127.0.0.1",
                           "localhost", "169.254.169.254", "2printer.lan", "a.b2c"}) {
    EXPECT_TRUE(is_verifiable_host(host)) << host;
  }
  const std::string label63(63, 'a');
  EXPECT_TRUE(is_verifiable_host(label63 + ".lan"));
  std::string name253;
  while (name253.size() < 250) {
    name253 += (name253.empty() ? "" : ".") + std::string(9, 'b');
  }
  name253 = name253.substr(0, 253);
  if (name253.back() == '.') {
    name253.back() = 'c';
  }
  EXPECT_TRUE(is_verifiable_host(name253));
  EXPECT_FALSE(is_verifiable_host(name253 + "d"));
}

// The text the ladder looks up: an address as written, one trailing dot after it dropped; a
// name in ASCII as written, a name outside ASCII mapped as URLs map it (UTS #46).
TEST(HostText, NormalForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {" 10.0.0.5.\t", "10.0.0.5"},
      {"Printer.Local.", "Printer.Local."},
      {"[fd00::5]", "[fd00::5]"},
      {"drucker-b\xC3\xBCro.local", "xn--drucker-bro-1hb.local"},
      {"DRUCKER-B\xC3\x9CRO.local.", "xn--drucker-bro-1hb.local."},
      {"caf\xC3\xA9.lan", "xn--caf-dma.lan"},
      {"xn--caf-dma.lan", "xn--caf-dma.lan"},
  };
  for (const auto& [text, host] : cases) {
    EXPECT_EQ(verifiable_host(text), host) << text;
    EXPECT_TRUE(is_verifiable_host(text)) << text;
  }
}

TEST(HostText, RefusedHosts) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "http://10.0.0.5/",
      "ipp://printer:631/ipp/print",
      "10.0.0.5:631",
      "printer:9100",
      "[fd00::5]:631",
      "[fd00::5",
      "fd00::5]",
      "[]",
      "fe80::1%eth0",
      "printer lan",
      "10.0.0.5 10.0.0.6",
      std::string("10.0.0.5\0evil", 13),
      std::string("printer\0", 8),
      "prin\r\nter",
      "printer\x7F",
      "printer/path",
      "user@printer",
      "printer?x",
      "printer#x",
      "printer..lan",
      ".printer",
      "10.0.0.5..",
      "b\xC3\xBC ro.lan",
      "\xC3\x28.lan",
      "b\xC3\xBCro..lan",
      "b\xC3\xBCro.lan/x",
      "b\xC3\xBCro%41.lan",
      "\xEF\xBC\x91\xEF\xBC\x90.0.0.5",  // full-width digits: no name, and no dotted address either
      "\xE2\x80\x8B",                        // a name that maps to nothing
      std::string(300, 'a'),
      std::string(64, 'a') + ".lan",
      "10.0.0.300",
      "10.1",
      "0x7f.1",
      "0xa9fea9fe",
      "192.168.001.002",
      "1.2.3.4.5",
      "printer.123",
  };
  for (const std::string& host : refused) {
    EXPECT_FALSE(is_verifiable_host(host)) << host;
    EXPECT_FALSE(verifiable_host(host)) << host;
  }
}

}  // namespace
}  // namespace tolv
