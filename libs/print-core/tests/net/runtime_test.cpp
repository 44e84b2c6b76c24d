#include "print_core/net/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace tolv {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsBlockingWorkOffTheWorkerThreadAndResumes) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  const auto result = runtime.block_on([]() -> Awaitable<std::pair<std::thread::id, std::thread::id>> {
    const auto worker = std::this_thread::get_id();
    const auto blocker = co_await run_blocking([] { return std::this_thread::get_id(); });
    co_return std::make_pair(worker, blocker);
  }());
  EXPECT_NE(result.first, result.second);
}

// A value without a default constructor (a socket result, a reply) passes through every way
// of running a task.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Runtime, RunsTasksWhoseValueHasNoDefault) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  std::atomic<int> spawned{0};
  runtime.spawn([](std::atomic<int>& out) -> Awaitable<NoDefault> {
    out = 5;
    co_return NoDefault(5);
  }(spawned));
  const NoDefault value = runtime.block_on([]() -> Awaitable<NoDefault> {
    const NoDefault blocked = co_await run_blocking([] { return NoDefault(2); });
    const auto timed = co_await with_timeout([]() -> Awaitable<NoDefault> { co_return NoDefault(3); }(), 1s);
    co_return NoDefault(blocked.value + timed->value);
  }());
  EXPECT_EQ(value.value, 5);
  for (int i = 0; i < 100 && spawned != 5; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(spawned, 5);
}

// A deadline or a group's cancel cannot stop plain work: the wait ends when the work does, the
// result is dropped, and the process goes on.
TEST(RunBlocking, CancelledWaitsOutlastTheWorkAndEndCleanly) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  runtime.block_on([]() -> Awaitable<void> {
    std::atomic<bool> value_work_done{false};
    const auto value = co_await with_timeout(run_blocking([&] {
                                               std::this_thread::sleep_for(200ms);
                                               value_work_done = true;
                                               return 5;
                                             }),
                                             50ms);
    EXPECT_FALSE(value.has_value());
    EXPECT_TRUE(value_work_done);

    std::atomic<bool> void_work_done{false};
    const bool finished = co_await with_timeout(run_blocking([&] {
                                                  std::this_thread::sleep_for(200ms);
                                                  void_work_done = true;
                                                }),
                                                50ms);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(void_work_done);

    bool rethrown = false;
    try {
      (void)co_await run_blocking([]() -> int { throw std::runtime_error("work failed"); });
    } catch (const std::runtime_error& e) {
      rethrown = std::string(e.what()) == "work failed";
    }
    EXPECT_TRUE(rethrown);
    EXPECT_EQ(co_await run_blocking([] { return 9; }), 9);
  }());
}

// Counts live copies and notices a copy destroyed twice (the GCC 12 fault named in runtime.hpp).
struct Counted {
  static inline std::atomic<int> live{0};
  static inline std::atomic<int> destroyed_twice{0};
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() {
    if (!alive) {
      ++destroyed_twice;
    }
    alive = false;
    --live;
  }
  int value() const { return alive ? 7 : -1; }
  bool alive = true;
};

int value_of(const Counted& counted, int add) { return counted.value() + add; }

// The forms the project writes inline: a function and its arguments, a named capturing lambda,
// temporaries passed as arguments. Each leaves every copy destroyed exactly once.
TEST(RunBlocking, FunctionAndArgumentsAndNamedLambdasDestroyEachCopyOnce) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  const int total = runtime.block_on([]() -> Awaitable<int> {
    int sum = co_await run_blocking(value_of, Counted(), 1);
    sum += co_await run_blocking(&Counted::value, Counted());
    auto named = [counted = Counted()] { return counted.value(); };
    sum += co_await run_blocking(std::move(named));
    co_await run_blocking([](const Counted&) {}, Counted());
    co_return sum;
  }());
  EXPECT_EQ(total, 8 + 7 + 7);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Counted::destroyed_twice, 0);
}

}  // namespace
}  // namespace tolv
