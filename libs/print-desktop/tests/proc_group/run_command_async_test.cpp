/*
 * Starts real `sh` children from coroutines and cuts the await short after 300 ms to see what
 * becomes of them. The timed-out await has to end with the child already dead, so each test
 * compares elapsed time with the 30 s sleep and then looks up the pid the child left in a file.
 */
#include "print_desktop/proc_group/command_async.hpp"

#include <gtest/gtest.h>

#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

CommandSpec shell(std::string script, std::chrono::nanoseconds timeout) {
  CommandSpec command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  command.timeout = timeout;
  command.stdout_limit = 4096;
  command.stderr_limit = 4096;
  return command;
}

TEST(RunCommandAsync, RunsOnTheBlockingPool) {
  Runtime runtime;
  const auto result = runtime.block_on(run_command_async(shell("echo async; exit 4", 10s)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 4);
  EXPECT_EQ(result->stdout_bytes, "async\n");
}

TEST(RunCommandAsync, CancellingTheAwaitKillsTheChild) {
  Runtime runtime;
  const auto start = Clock::now();
  tolv_test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // `exec` turns the shell into `sleep` under the same pid, so the number written by `$$` is that
  // of the process to be killed.
  const auto outcome = runtime.block_on(with_timeout(
      run_command_async(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30", 60s)), 300ms));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_LT(Clock::now() - start, 3s);
  const std::string pid = tolv_test::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // The run was awaited to its end, so the child has been reaped and is gone.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.size() - 1)));
}

TEST(RunBlockingStoppingChildren, CancellingTheAwaitStopsEveryChildTheWorkRuns) {
  Runtime runtime;
  tolv_test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  std::vector<CommandOutput> runs;
  auto work = [&] {
    // The second child starts after the cancellation and is stopped at once.
    for (int i = 0; i < 2; ++i) {
      // The first run blocks until the 300 ms timeout; the loop then still starts a second child,
      // which must come back canceled too.
      auto run = run_command(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30", 60s));
      if (run) runs.push_back(std::move(*run));
    }
    return runs.size();
  };
  const auto start = Clock::now();
  const auto outcome = runtime.block_on(with_timeout(run_blocking_stopping_children(work), 300ms));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].canceled && runs[1].canceled);
  const std::string pid = tolv_test::read_file(pid_file);
  // The file may be empty here: `>` truncates it before `echo` writes, and the second child can be
  // stopped in between.
  EXPECT_TRUE(pid.empty() || !std::filesystem::exists("/proc/" + pid.substr(0, pid.size() - 1)));

  // Without a cancellation the work runs as it would on the blocking pool.
  const auto plain = runtime.block_on(run_blocking_stopping_children([] {
    return run_command(shell("echo done", 10s))->stdout_bytes;
  }));
  EXPECT_EQ(plain, "done\n");
}

}  // namespace
}  // namespace tolv
