#include "print_core/tofu/pin_lookup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>

#include "print_core/util/files.hpp"
#include "store_fixture.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One I/O thread: a lookup that waited there would hold up every other task.
class PinLookupTest : public StoreTest {
 protected:
  bool look_up(const TofuStore& store, std::string authority, std::optional<SteadyTime> deadline) {
    return runtime_.block_on(find_pin_off_io(store, std::move(authority), deadline));
  }
  Runtime runtime_{RuntimeOptions{.worker_threads = 1, .blocking_threads = 2}};
};

TEST_F(PinLookupTest, AnswersLikeTheStoreWhetherTheCachedCopyIsCurrentOrNot) {
  const TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("10.0.0.5:631", fingerprint_of(1)));
  // Another handle writes the file, so the first handle's copy is stale.
  ASSERT_TRUE(make_store().set_trusted_pin("10.0.0.6:443", fingerprint_of(2)));
  const struct {
    const char* authority;
    bool pinned;
  } cases[] = {
      {"10.0.0.5:631", true}, {"10.0.0.6:443", true}, {"10.0.0.7:631", false}, {"not an authority", false}};
  const auto soon = Clock::now() + 2s;
  for (const auto& c : cases) {
    EXPECT_EQ(look_up(store, c.authority, soon), c.pinned) << c.authority;
    EXPECT_EQ(look_up(store, c.authority, std::nullopt), c.pinned) << c.authority;
  }
  // A deadline already passed still gets a lock nobody holds.
  EXPECT_TRUE(look_up(make_store(), "10.0.0.6:443", Clock::now() - 1s));
}

// Another holder keeps the lock and the cached copy is stale: the lookup fails closed at its
// deadline (well before the store's own ten-second wait), and a timer on the same single I/O
// thread keeps ticking meanwhile.
TEST_F(PinLookupTest, ALockHeldElsewhereEndsAtTheDeadlineAsPinnedWithoutHoldingTheIoThread) {
  const TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("10.0.0.5:631", fingerprint_of(1)));
  auto held = FileLock::acquire(store.lock_path(), LockMode::Exclusive);
  ASSERT_TRUE(held);
  std::filesystem::remove(store.path());

  struct Outcome {
    bool pinned = false;
    Clock::duration lookup_took{};
    Clock::duration ticks_took{};
  };
  auto race = [&store]() -> Awaitable<Outcome> {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto start = Clock::now();
    Outcome outcome;
    auto lookup = [&]() -> Awaitable<void> {
      outcome.pinned = co_await find_pin_off_io(store, "10.0.0.9:631", start + 600ms);
      outcome.lookup_took = Clock::now() - start;
    };
    auto ticks = [&]() -> Awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      for (int i = 0; i < 10; ++i) {
        timer.expires_after(20ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      outcome.ticks_took = Clock::now() - start;
    };
    auto looking = lookup();
    auto ticking = ticks();
    co_await (std::move(looking) && std::move(ticking));
    co_return outcome;
  };
  const Outcome outcome = runtime_.block_on(race());

  EXPECT_TRUE(outcome.pinned);
  EXPECT_GE(outcome.lookup_took, 590ms);
  EXPECT_LT(outcome.lookup_took, 3s);
  EXPECT_LT(outcome.ticks_took, 450ms);
}

}  // namespace
}  // namespace tolv
