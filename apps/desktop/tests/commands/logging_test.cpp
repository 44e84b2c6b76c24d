// The log: colour follows NO_COLOR, the filter is fixed at info whatever the environment says.
#include <cstdlib>

#include "../command_harness.hpp"

namespace desktop_test {
namespace {

TEST(Logging, NoColorNeedsANonEmptyValueAndTheFilterIsFixed) {
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_TRUE(no_color_requested());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(no_color_requested());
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
