/*
 * Exercises the coroutine building blocks: deadlines, a semaphore, a reader-writer lock, a
 * one-pass gate and task groups. Most tests run one coroutine on a Runtime through block_on, spawn
 * rivals into a TaskGroup and sleep briefly so that the rivals reach their waiting point before
 * the state is checked. Releasing a guard then lets them go on, and joining the group makes their
 * results ready to compare.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/net/rw_lock.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/net/try_gate.hpp"
#include "print_core/result.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, GivesTheValueInTimeAndNothingAfterTheLimit) {
  Runtime runtime;
  runtime.block_on([]() -> Awaitable<void> {
    auto quick = co_await with_timeout([]() -> Awaitable<int> { co_return 7; }(), 1s);
    EXPECT_EQ(quick, std::optional<int>(7));

    const auto start = std::chrono::steady_clock::now();
    // The sleep is far longer than the limit, so a prompt return proves that the deadline
    // cancelled it. The 5 s bound below leaves room for a slow machine and still fails if the full
    // 10 s are waited out.
    auto slow = co_await with_timeout(
        []() -> Awaitable<int> {
          co_await sleep_for(10s);
          co_return 1;
        }(),
        50ms);
    EXPECT_FALSE(slow.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Adding this limit to the current time would overflow a signed 64-bit nanosecond count, so it
    // needs handling of its own. For a void task the result is a bool, true when the task finished
    // in time.
    EXPECT_TRUE(co_await with_timeout(sleep_for(1ms), std::chrono::nanoseconds::max()));
  }());
}

TEST(Semaphore, ServesWaitersInOrderAndDropsACancelledOne) {
  Runtime runtime;
  runtime.block_on([]() -> Awaitable<void> {
    AsyncSemaphore semaphore(1);
    // This takes the sole permit, so every later acquire must queue until it is given back.
    auto held = co_await semaphore.acquire();
    EXPECT_FALSE(semaphore.try_acquire().has_value());

    // A waiter that gives up leaves the queue and does not hold up later ones.
    auto gave_up = co_await with_timeout(semaphore.acquire(), 20ms);
    EXPECT_FALSE(gave_up.has_value());

    std::vector<int> order;
    TaskGroup<Ok> group(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 3; ++i) {
      // State is passed as parameters, not captures: parameters are copied into the coroutine
      // frame, while captures would die with the temporary lambda at the end of this statement.
      group.spawn([](AsyncSemaphore s, std::vector<int>& out, int id) -> Awaitable<Ok> {
        auto permit = co_await s.acquire();
        out.push_back(id);
        co_return ok;
      }(semaphore, order, i));
      co_await sleep_for(5ms);  // queue them in a known order
    }
    // Assigning an empty permit releases the held one and lets the first waiter in. Each task
    // gives its permit back when it ends, so the pushes to order happen one at a time.
    held = AsyncSemaphore::Permit();
    co_await group.join_all();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // The count is back to one, so the waiter that gave up did not keep a permit.
    EXPECT_EQ(semaphore.available(), 1u);
  }());
}

TEST(RwLock, AWriterWaitsForReadersAndLaterReadersWaitForIt) {
  Runtime runtime;
  runtime.block_on([]() -> Awaitable<void> {
    AsyncRwLock<std::string> lock("a");
    auto reader = co_await lock.read();
    // Readers share the lock. The guard from try_read dies within this statement, which leaves
    // reader as the one holder.
    EXPECT_TRUE(lock.try_read().has_value());
    EXPECT_FALSE(lock.try_write().has_value());

    TaskGroup<std::string> group(co_await boost::asio::this_coro::executor);
    group.spawn([](AsyncRwLock<std::string>& l) -> Awaitable<std::string> {
      auto writer = co_await l.write();
      *writer = "b";
      co_return std::string("wrote");
    }(lock));
    // Gives the writer time to start and queue behind the reader.
    co_await sleep_for(10ms);
    // The queued writer keeps new readers out until it is done.
    EXPECT_FALSE(lock.try_read().has_value());
    // The writer has not run yet, so the value under the held guard is unchanged.
    EXPECT_EQ(*reader, "a");
    { auto done = std::move(reader); }
    // GCC 12 rejects a string literal beside co_await in one expression.
    const std::vector<std::string> results = co_await group.join_all();
    EXPECT_EQ(results, std::vector<std::string>({"wrote"}));
    // The writer's guard ended with its coroutine before join_all returned, so this read can be
    // granted.
    const auto after = co_await lock.read();
    EXPECT_EQ(*after, "b");
  }());
}

TEST(RwLock, SnapshotCopiesAndReplaceWaitsForReaders) {
  Runtime runtime;
  runtime.block_on([]() -> Awaitable<void> {
    AsyncRwLock<std::string> lock("a");
    std::string copy = co_await lock.snapshot();
    // Changing the snapshot must leave the locked value alone, which the next check confirms.
    copy += "!";
    EXPECT_EQ(*co_await lock.read(), "a");

    auto reader = co_await lock.read();
    TaskGroup<int> group(co_await boost::asio::this_coro::executor);
    group.spawn([](AsyncRwLock<std::string>& l) -> Awaitable<int> {
      // Needs exclusive access like a writer, so it stays suspended while reader is alive.
      co_await l.replace("b");
      co_return 1;
    }(lock));
    co_await sleep_for(10ms);
    EXPECT_EQ(*reader, "a");  // the replace waits for the reader
    { auto done = std::move(reader); }
    (void)co_await group.join_all();
    EXPECT_EQ(co_await lock.snapshot(), "b");
  }());
}

TEST(TryGate, IsHeldByOnePassAtATime) {
  TryGate gate;
  auto pass = gate.try_enter();
  ASSERT_TRUE(pass.has_value());
  EXPECT_TRUE(gate.busy());
  EXPECT_FALSE(gate.try_enter().has_value());
  // Destroying the pass reopens the gate. Until then try_enter refuses at once instead of waiting.
  pass.reset();
  EXPECT_TRUE(gate.try_enter().has_value());
}

TEST(TaskGroup, YieldsResultsAsTasksFinishAndCancelsTheRest) {
  Runtime runtime;
  runtime.block_on([]() -> Awaitable<void> {
    TaskGroup<int> group(co_await boost::asio::this_coro::executor);
    auto after = [](std::chrono::milliseconds delay, int value) -> Awaitable<int> {
      co_await sleep_for(delay);
      co_return value;
    };
    // Spawned out of order on purpose: next() must follow the finishing times, giving 1 after 1 ms
    // and 2 after 20 ms.
    group.spawn(after(60ms, 3));
    group.spawn(after(1ms, 1));
    group.spawn(after(20ms, 2));
    EXPECT_EQ(co_await group.next(), std::optional<int>(1));
    EXPECT_EQ(co_await group.next(), std::optional<int>(2));
    // Adds a long task beside the one still due to return 3, so that cancel_all has work to stop.
    group.spawn(after(10s, 9));
    const auto start = std::chrono::steady_clock::now();
    group.cancel_all();
    // Cancelled tasks yield no value, so next() reports an empty group instead of 3 or 9.
    EXPECT_EQ(co_await group.next(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(group.size(), 0u);
  }());
}

// close() returns only when every task has ended, those waiting on the blocking pool included,
// so tasks may use what the scope owns; a cancelled caller still joins.
TEST(TaskGroup, CloseCancelsAndJoinsEveryTask) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  runtime.block_on([]() -> Awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> ended{0};
    std::vector<int> scope_local(3, 0);
    {
      TaskGroup<Ok> group(co_await boost::asio::this_coro::executor);
      // Counts a task as ended when its frame unwinds, whether it returned or was cancelled.
      struct Ends {
        std::atomic<int>& count;
        ~Ends() { ++count; }
      };
      group.spawn([](std::vector<int>& local, std::atomic<int>& count) -> Awaitable<Ok> {
        const Ends ends{count};
        // Blocking work cannot be interrupted, so close() has to wait out these 300 ms. The write
        // to local[0] is valid because scope_local is still alive then.
        co_await run_blocking([&local] {
          std::this_thread::sleep_for(300ms);
          local[0] = 1;
        });
        co_return Ok{};
      }(scope_local, ended));
      for (int i = 1; i < 3; ++i) {
        group.spawn([](std::vector<int>& local, std::atomic<int>& count, int slot) -> Awaitable<Ok> {
          const Ends ends{count};
          // Cancelled here, so the write after it does not run and slots 1 and 2 stay 0.
          co_await sleep_for(10s);
          local[slot] = 1;
          co_return Ok{};
        }(scope_local, ended, i));
      }
      // Lets each task get past the line that makes its Ends; a task cancelled before that would
      // not be counted.
      co_await sleep_for(20ms);
      co_await group.close();
      EXPECT_EQ(ended, 3);
      EXPECT_EQ(group.size(), 0u);
      EXPECT_EQ(co_await group.next(), std::nullopt);
    }
    EXPECT_EQ(scope_local, (std::vector<int>{1, 0, 0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }());
}

TEST(TaskGroup, ACancelledOwnerStillJoinsItsGroup) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  runtime.block_on([]() -> Awaitable<void> {
    // A task cancelled while it owns a group still waits for the group's tasks.
    std::atomic<bool> inner_done{false};
    const bool outer_finished = co_await with_timeout(
        [](std::atomic<bool>& done) -> Awaitable<void> {
          co_await with_task_group<Ok>([&done](TaskGroup<Ok>& inner) -> Awaitable<void> {
            inner.spawn([](std::atomic<bool>& flag) -> Awaitable<Ok> {
              co_await run_blocking([&flag] {
                std::this_thread::sleep_for(200ms);
                flag = true;
              });
              co_return Ok{};
            }(done));
            // Keeps the group's owner busy so that the 50 ms limit strikes here, while the inner
            // task is still in its blocking work.
            co_await sleep_for(10s);
          });
        }(inner_done),
        50ms);
    EXPECT_FALSE(outer_finished);
    EXPECT_TRUE(inner_done);  // joined: the blocking work ended before the call returned
  }());
}

}  // namespace
}  // namespace tolv
