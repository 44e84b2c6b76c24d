// The log: colour follows NO_COLOR (a non-empty Unicode value turns it off), the filter is fixed at info
// whatever the environment says, and a blocking failure becomes a referenced message.
#include <cstdlib>
#include <stdexcept>

#include "../command_harness.hpp"
#include "lib/blocking.hpp"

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

int refuse_to_work(int) { throw std::runtime_error("disk on fire"); }
CommandResult<int> answer_a_failure(int) { return tolv::fail(std::string("Nothing to save.")); }
int double_it(int value) { return 2 * value; }

// Blocking work in a command: an exception is the user's message with a reference and its text
// reaches the log only; a command result the work answers is passed through, not wrapped.
TEST(Logging, BlockingWorkThatThrowsAnswersAReferencedMessage) {
  CommandHarness app;
  const auto thrown = app.runtime.block_on(run_blocking_or_ref("Could not save.", refuse_to_work, 1));
  ASSERT_FALSE(thrown);
  const std::string ref = support_ref_of(thrown.error(), "Could not save.");
  ASSERT_FALSE(ref.empty()) << thrown.error();
  const auto lines = app.warnings->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Could not save. support_ref=" + ref + " detail=disk on fire");

  const auto refused = app.runtime.block_on(run_blocking_or_ref("Could not save.", answer_a_failure, 1));
  static_assert(std::is_same_v<std::decay_t<decltype(refused)>, CommandResult<int>>);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Nothing to save.");
  const auto doubled = app.runtime.block_on(run_blocking_or_ref("Could not save.", double_it, 21));
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, 42);
  EXPECT_EQ(app.warnings->lines().size(), 1u);
}

}  // namespace
}  // namespace desktop_test
