// The log: colour follows NO_COLOR (a non-empty Unicode value turns it off), the filter is fixed at info
// whatever the environment says.
#include <cstdlib>

#include "../command_harness.hpp"

namespace desktop_test {
namespace {

TEST(Logging, NoColorNeedsANonEmptyValueAndTheFilterIsFixed) {
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_TRUE(no_color_requested());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(no_color_requested());
  // A value that is not valid UTF-8 is no request: colour stays on.
  for (const char* value : {"\xff", "1\xc3", "\xed\xa0\x80"}) {
    ::setenv("NO_COLOR", value, 1);
    EXPECT_FALSE(no_color_requested()) << value;
  }
  ::setenv("NO_COLOR", "\xc3\xa9", 1);  // "é": a non-empty Unicode value
  EXPECT_TRUE(no_color_requested());
  ::unsetenv("NO_COLOR");
  EXPECT_FALSE(no_color_requested());
  ::setenv("SPDLOG_LEVEL", "debug", 1);
  ::setenv("RUST_LOG", "trace", 1);
  init_logging();
  init_logging();  // a second installation changes nothing
  EXPECT_EQ(app_logger()->name(), "marlowtide_desktop_lib");
  EXPECT_EQ(app_logger()->level(), spdlog::level::info);
  EXPECT_TRUE(app_logger()->should_log(spdlog::level::warn));
  EXPECT_FALSE(app_logger()->should_log(spdlog::level::debug));
}

}  // namespace
}  // namespace desktop_test
