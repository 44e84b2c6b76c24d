#include "print_core/uri/authority_text.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(SplitHostPort, BracketsAndTheLastColonDecide) {
  struct Case {
    std::string_view authority;
    std::optional<HostPortText> expected;
  };
  const Case cases[] = {
      {"printer.local:631", HostPortText{"printer.local", "631", false}},
      {"[fd00::5]:8443", HostPortText{"fd00::5", "8443", true}},
      {"[fd00::5]", std::nullopt},                     // a bracketed host without a port
      {"[fd00::5]x:1", std::nullopt},                  // nothing may stand between "]" and ":"
      {"fd00::5", HostPortText{"fd00:", "5", false}},  // unbracketed: the caller refuses the colon
      {"printer.local", std::nullopt},
      {"printer.local:", HostPortText{"printer.local", "", false}},
      {":9100", HostPortText{"", "9100", false}},
  };
  for (const Case& c : cases) {
    const auto split = split_host_port(c.authority);
    ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.authority;
    if (!split) continue;
    EXPECT_EQ(split->host, c.expected->host) << c.authority;
    EXPECT_EQ(split->port, c.expected->port) << c.authority;
    EXPECT_EQ(split->bracketed, c.expected->bracketed) << c.authority;
  }
}

}  // namespace
}  // namespace tolv
