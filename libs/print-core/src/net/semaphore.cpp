#include "print_core/net/semaphore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>
#include <list>
#include <mutex>
#include <vector>

namespace tolv {

namespace asio = boost::asio;

namespace detail {

// A queued request. It is woken through a thread-safe channel, so a grant from any thread
// never races the waiting task, and the wait itself is cancellable.
struct SemaphoreWaiter {
  SemaphoreWaiter(const Executor& executor, std::size_t n) : count(n), wake(executor, 1) {}
  std::size_t count;
  bool queued = true;
  bool granted = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

struct SemaphoreState {
  mutable std::mutex mutex;
  std::size_t permits = 0;
  std::list<std::shared_ptr<SemaphoreWaiter>> queue;

  // Hands free permits to the waiters at the head of the queue; the caller holds the mutex and
  // wakes the returned waiters after unlocking.
  void grant(std::vector<std::shared_ptr<SemaphoreWaiter>>& ready) {
    while (!queue.empty() && queue.front()->count <= permits) {
      auto waiter = std::move(queue.front());
      queue.pop_front();
      permits -= waiter->count;
      waiter->queued = false;
      waiter->granted = true;
      ready.push_back(std::move(waiter));
    }
  }
};

}  // namespace detail

namespace {

using Ready = std::vector<std::shared_ptr<detail::SemaphoreWaiter>>;

void wake_all(Ready& ready) {
  for (auto& waiter : ready) {
    waiter->wake.try_send(boost::system::error_code{});
  }
}

void give_back(const std::shared_ptr<detail::SemaphoreState>& state, std::size_t count) {
  Ready ready;
  {
    std::lock_guard lock(state->mutex);
    state->permits += count;
    state->grant(ready);
  }
  wake_all(ready);
}

}  // namespace

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->permits = permits;
}

Awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::size_t count) const {
  auto waiter = std::make_shared<detail::SemaphoreWaiter>(co_await asio::this_coro::executor, count);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty() && state_->permits >= count) {
      state_->permits -= count;
      co_return Permit(state_, count);
    }
    state_->queue.push_back(waiter);
  }
  const auto [error] = co_await waiter->wake.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!error) {
    co_return Permit(state_, count);
  }
  // Cancelled: leave the queue; permits granted in the meantime go back to the others.
  bool was_granted = false;
  Ready ready;
  {
    std::lock_guard lock(state_->mutex);
    if (waiter->queued) {
      waiter->queued = false;
      state_->queue.remove(waiter);
      // A large request leaving the head may let smaller ones behind it through.
      state_->grant(ready);
    }
    was_granted = waiter->granted;
  }
  wake_all(ready);
  if (was_granted) {
    give_back(state_, count);
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire(std::size_t count) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->queue.empty() || state_->permits < count) {
    return std::nullopt;
  }
  state_->permits -= count;
  return Permit(state_, count);
}

void AsyncSemaphore::add_permits(std::size_t count) const { give_back(state_, count); }

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

AsyncSemaphore::Permit::Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
    : state_(std::move(state)), count_(count) {}

AsyncSemaphore::Permit::Permit(Permit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() noexcept {
  if (state_ && count_ > 0) {
    give_back(state_, count_);
  }
  state_.reset();
  count_ = 0;
}

void AsyncSemaphore::Permit::forget() noexcept {
  state_.reset();
  count_ = 0;
}

}  // namespace tolv
