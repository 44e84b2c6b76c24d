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

}  // namespace
}  // namespace tolv
