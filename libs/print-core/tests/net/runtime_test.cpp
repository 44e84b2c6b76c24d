#include "print_core/net/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace tolv
