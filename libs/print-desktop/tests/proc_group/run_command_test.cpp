/*
 * Runs small shell scripts through the blocking `run_command` and checks what comes back: exit
 * code, captured bytes, truncation and the timed-out or canceled flags. A result without a value
 * means the child could not be started, while a child that fails, is killed or is stopped still
 * yields a value. The bounds tests pair long sleeps with short deadlines or stop tokens, and the
 * scope test sets a token for a whole thread instead of passing it per call.
 */
#include "print_desktop/proc_group/command.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

CommandSpec shell(std::string script, std::chrono::nanoseconds timeout = 10s, std::size_t out_limit = 1 << 20,
                  std::size_t err_limit = 1 << 20) {
  CommandSpec command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  command.timeout = timeout;
  command.stdout_limit = out_limit;
  command.stderr_limit = err_limit;
  return command;
}

TEST(RunCommand, MissingProgramIsNotFoundStartError) {
  // Three ways to name nothing: a bare name looked up on the path, an absolute path and an empty
  // name. All must give the same error kind.
  for (const std::string program : {"tolv-no-such-program-x", "/nonexistent/folder/tool", ""}) {
    CommandSpec command;
    command.program = program;
    command.timeout = 1s;
    const auto result = run_command(command);
    ASSERT_FALSE(result.has_value()) << program;
    EXPECT_EQ(result.error().kind, IoErrorKind::NotFound) << program;
  }
}

TEST(RunCommand, ProgramThatCannotBeExecutedIsNotNotFound) {
  tolv_test::TempDir dir;
  // The file exists but is not made executable, so the start fails for a reason other than
  // absence.
  const auto script = dir.write("not-executable", "#!/bin/sh\necho hi\n");
  CommandSpec command;
  command.program = script.string();
  command.timeout = 1s;
  const auto result = run_command(command);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().kind, IoErrorKind::NotFound);
}

TEST(RunCommand, ExitCodeIsDataNotError) {
  const auto result = run_command(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->stdout_bytes, "out\n");
  EXPECT_EQ(result->stderr_bytes, "err\n");
  EXPECT_FALSE(result->stdout_truncated);
}

TEST(RunCommand, ChildKilledBySignalHasNoExitCode) {
  // `$$` is the shell's own pid, so the shell dies by SIGKILL and there is no exit status to
  // report.
  const auto result = run_command(shell("kill -9 $$"));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_FALSE(result->timed_out);
}

struct CapCase {
  const char* name;
  std::size_t bytes_printed;
  std::size_t limit;
};

class RunCommandCaps : public ::testing::TestWithParam<CapCase> {};

// Output past the cap is read and dropped: the child finishes normally whatever it prints.
TEST_P(RunCommandCaps, KeepsExactlyTheFirstLimitBytesOfBothStreams) {
  const CapCase c = GetParam();
  // `tr` turns the zero bytes into `a` for standard output and `b` for standard error, so mixed-up
  // streams would show. The larger sizes exceed a pipe's usual 64 KiB buffer, so a child whose
  // output was not drained would block instead of exiting with 0.
  const std::string script = "head -c " + std::to_string(c.bytes_printed) +
                             " /dev/zero | tr '\\0' a; head -c " + std::to_string(c.bytes_printed) +
                             " /dev/zero | tr '\\0' b >&2";
  const auto result = run_command(shell(script, 20s, c.limit, c.limit));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0);
  // For "over", min(262144, 300000) keeps 262144 bytes and sets the flag. For "exact" the sizes
  // are equal, so everything is kept and nothing counts as truncated.
  const std::size_t kept = std::min(c.limit, c.bytes_printed);
  EXPECT_EQ(result->stdout_bytes, std::string(kept, 'a'));
  EXPECT_EQ(result->stderr_bytes, std::string(kept, 'b'));
  EXPECT_EQ(result->stdout_truncated, c.bytes_printed > c.limit);
  EXPECT_EQ(result->stderr_truncated, c.bytes_printed > c.limit);
}

INSTANTIATE_TEST_SUITE_P(Caps, RunCommandCaps,
                         ::testing::Values(CapCase{"over", 300000, 262144}, CapCase{"exact", 262144, 262144},
                                           CapCase{"zero_limit", 1 << 20, 0},
                                           CapCase{"far_over", 8 << 20, 1000}, CapCase{"under", 10, 262144}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RunCommand, BytesComeBackUnchanged) {
  // The shell's `printf` decodes the octal escapes into bytes that are not valid UTF-8, with a NUL
  // among them.
  const auto result = run_command(shell("printf '\\377\\000\\376\\r\\n'"));
  ASSERT_TRUE(result.has_value());
  // The explicit length is needed because a plain C string would end at the NUL, after one byte.
  EXPECT_EQ(result->stdout_bytes, std::string("\xff\0\xfe\r\n", 5));
}

TEST(RunCommand, ArgumentsReachTheChildUnchangedWithoutAShell) {
  CommandSpec command;
  command.program = "printf";
  // `printf` repeats its format for each remaining argument, so every argument ends in `|`. The
  // final empty one adds a bare `|`, which is why the expected text ends in `||`.
  command.args = {"%s|", "two words", "$HOME", "; rm -rf /", "'quoted'", ""};
  command.timeout = 5s;
  command.stdout_limit = 4096;
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "two words|$HOME|; rm -rf /|'quoted'||");
}

TEST(RunCommand, EnvironmentIsAddedOnTopOfTheInheritedOne) {
  ::setenv("TOLV_RUNNER_INHERITED", "kept", 1);
  ::setenv("TOLV_RUNNER_REPLACED", "old", 1);
  auto command = shell("echo \"$TOLV_RUNNER_INHERITED $TOLV_RUNNER_REPLACED $TOLV_RUNNER_ADDED\"");
  // One name appears twice to pin down the order: the later entry, "new", wins over both "first"
  // and the inherited "old".
  command.env = {
      {"TOLV_RUNNER_REPLACED", "first"}, {"TOLV_RUNNER_ADDED", "x"}, {"TOLV_RUNNER_REPLACED", "new"}};
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "kept new x\n");
}

TEST(RunCommand, ProgramIsSearchedOnTheChildPath) {
  tolv_test::TempDir dir;
  const auto tool = dir.write("tolv-fake-tool", "#!/bin/sh\necho fake \"$@\"\n");
  // Without the execute bit the tool could not be started even when the search finds it.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  CommandSpec command;
  command.program = "tolv-fake-tool";
  command.args = {"-v"};
  // The tool's folder is only on the path given to the child, so a search of this process's own
  // path would miss it. The leading nonexistent folder checks that the search carries on past a
  // bad entry.
  command.env = {{"PATH", "/nonexistent:" + dir.path().string()}};
  command.timeout = 5s;
  command.stdout_limit = 100;
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "fake -v\n");
}

TEST(RunCommand, StandardInputIsTheNullDevice) {
  // `cat` sees end of file at once. With an inherited terminal it would wait for input until the
  // 10 s timeout.
  auto command = shell("cat; echo done");
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_bytes, "done\n");
}

TEST(RunCommand, InvalidTextIsRefusedBeforeStarting) {
  CommandSpec command = shell("true");
  // An `=` inside the name cannot be represented: "A=B=c" would read back as `A` with the value
  // "B=c".
  command.env = {{"A=B", "c"}};
  const auto result = run_command(command);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::InvalidInput);
}

// Bounds, not speed: each run must end near its deadline, long before the 30 s sleep it cuts
// short would. The upper bounds leave room for a loaded machine.
constexpr auto kWellBeforeTheSleepEnds = 20s;

// True while `pid` is still the `sleep` started by the test and has not died (a zombie has):
// once it has gone, the number may already belong to another process.
bool sleep_still_alive(int pid) {
  // The line starts like `1234 (sleep) S`, so three reads split by whitespace reach the state. If
  // the process has gone, the file does not open, the reads fail and the result is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, comm, state;
  return stat >> number >> comm >> state && comm == "(sleep)" && state != "Z";
}

TEST(RunCommandBounds, ChildSleepingPastDeadlineIsKilledWithItsOutputKept) {
  const auto start = Clock::now();
  // `echo` finishes well inside the second, so its line must survive the later kill.
  const auto result = run_command(shell("echo early; sleep 30", 1s));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->stdout_bytes, "early\n");
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, kWellBeforeTheSleepEnds);
}

TEST(RunCommandBounds, ZeroTimeoutKillsAChildStillRunning) {
  CommandSpec command;
  command.program = "sleep";
  command.args = {"30"};
  // Zero is a deadline that has already come, not a way to ask for no limit.
  command.timeout = 0s;
  const auto start = Clock::now();
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_LT(Clock::now() - start, kWellBeforeTheSleepEnds);
}

TEST(RunCommandBounds, DeadlineKillReachesGrandchildrenInTheGroup) {
  const auto start = Clock::now();
  // A non-interactive shell leaves background jobs in its own process group, which is what lets a
  // group kill reach this one. `$!` prints its pid, and `wait` keeps the shell running until the
  // deadline.
  const auto result = run_command(shell("sleep 30 & echo $!; wait", 2s));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_LT(Clock::now() - start, kWellBeforeTheSleepEnds);
  const int grandchild = std::atoi(result->stdout_bytes.c_str());
  ASSERT_GT(grandchild, 0) << result->stdout_bytes;
  // The kill is delivered at once but dying takes a moment: soon gone, or a zombie waiting
  // for its new parent.
  const auto give_up = Clock::now() + kWellBeforeTheSleepEnds;
  while (sleep_still_alive(grandchild) && Clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(sleep_still_alive(grandchild));
}

TEST(RunCommandBounds, GrandchildHoldingThePipeAfterExitIsWaitedForAtMostFiveSeconds) {
  // The shell exits at once, but the background `sleep` inherited its output pipes and holds them
  // open, so end of file would not come for 30 s. The run has to stop reading after a grace period
  // of its own, well before the 20 s timeout, and still report a normal exit.
  const auto start = Clock::now();
  // setsid takes the grandchild out of the group, as a daemonising tool would; its pid goes to
  // standard error so that the test can end it afterwards.
  const auto result = run_command(shell("echo hi; setsid sleep 30 & echo $! >&2; exit 0", 20s));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(result.has_value());
  const int grandchild = std::atoi(result->stderr_bytes.c_str());
  // The name check avoids signalling an unrelated process that has since been given the same pid.
  if (grandchild > 0 && sleep_still_alive(grandchild)) {
    ::kill(grandchild, SIGKILL);
  }
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->stdout_bytes, "hi\n");
  // One second of slack below the five-second wait; a run that returned as soon as the shell
  // exited would fail here.
  EXPECT_GE(elapsed, 4s);
  EXPECT_LT(elapsed, kWellBeforeTheSleepEnds);
}

TEST(RunCommandBounds, HugeTimeoutMeansNoDeadline) {
  // Adding this to the current time would overflow the signed nanosecond count, and a wrapped
  // deadline would lie in the past and kill the child at once.
  auto command = shell("echo ok", std::chrono::nanoseconds::max());
  const auto result = run_command(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_FALSE(result->timed_out);
}

TEST(RunCommandBounds, StopRequestKillsTheChild) {
  tolv_test::TempDir dir;
  const auto marker = dir / "started";
  std::stop_source source;
  // The stop comes once the child has written its line, however slowly it got going.
  std::thread stopper([&] {
    // The limit keeps `join` from hanging if the marker never appears; the stop is then requested
    // anyway.
    const auto give_up = Clock::now() + kWellBeforeTheSleepEnds;
    while (!std::filesystem::exists(marker) && Clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    source.request_stop();
  });
  const auto start = Clock::now();
  const auto result =
      run_command(shell("echo started; touch '" + marker.string() + "'; sleep 30", 60s), source.get_token());
  // The join must precede the assertions, because a failed `ASSERT_TRUE` returns from the test and
  // destroying a joinable thread terminates the program.
  stopper.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->canceled);
  EXPECT_FALSE(result->timed_out);
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->stdout_bytes, "started\n");
  EXPECT_LT(Clock::now() - start, kWellBeforeTheSleepEnds);
}

// A scope stops the runs of its own thread, and only while it lives: a nested scope gives the
// outer one's token back when it ends, and the outermost leaves the thread with none.
TEST(ChildStopScope, StopsTheRunsOfItsThreadWhileItLivesAndGivesTheOuterTokenBack) {
  // A run that ends by itself soon unless a token stops it first.
  auto stopped_run = [] {
    const auto result = run_command(shell("sleep 0.2", 10s));
    return result.has_value() && result->canceled;
  };
  std::stop_source outer_source;
  std::stop_source inner_source;
  // Stopped before any run begins, so runs under the inner scope start with a token that is
  // already stopped.
  inner_source.request_stop();
  {
    const ChildStopScope outer(outer_source.get_token());
    {
      const ChildStopScope inner(inner_source.get_token());
      EXPECT_TRUE(stopped_run());
      // Starts as true so that the check fails unless the other thread really ran and stored
      // false.
      bool other_thread_stopped = true;
      std::thread([&] { other_thread_stopped = stopped_run(); }).join();
      EXPECT_FALSE(other_thread_stopped);
    }
    EXPECT_FALSE(stopped_run());  // the outer token again, not yet stopped
    outer_source.request_stop();
    EXPECT_TRUE(stopped_run());
  }
  // `outer_source` is still stopped at this point, so a token left behind on the thread would
  // cancel this run.
  EXPECT_FALSE(stopped_run());
}

TEST(RunCommand, RunsAreIndependentAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<std::string> outputs(6);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // `i` is captured by value because the loop changes it while earlier threads may still be
    // reading it. The short sleep in the script makes the runs overlap.
    threads.emplace_back([&, i] {
      const auto result = run_command(shell("echo " + std::to_string(i) + "; sleep 0.2"));
      outputs[i] = result ? result->stdout_bytes : "error";
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
  }
}

}  // namespace
}  // namespace tolv
