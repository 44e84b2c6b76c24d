// A task group (join set): tasks started together on the worker pool, each on a strand of its
// own, whose results are taken in the order they finish. Before the scope that owns the group
// ends, take every result (join_all) or close() it: close cancels the tasks still running and
// waits until each has ended, so a task may use what its scope owns. Dropping a group with
// tasks still running only cancels them (and says so on stderr): that is a fault of the caller.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/result.hpp"

namespace tolv {

// T is the tasks' value type: default-constructible (use Ok for tasks without a value).
template <class T>
class TaskGroup {
  static_assert(!std::is_void_v<T>, "use TaskGroup<Ok> for tasks without a value");

  struct Running {
    explicit Running(Executor on) : strand(std::move(on)) {}
    Executor strand;
    boost::asio::cancellation_signal signal;
  };
  // A finished task: its value, its exception, or nothing (cancelled).
  using Outcome = std::variant<std::monostate, T, std::exception_ptr>;
  struct State {
    std::mutex mutex;
    std::list<std::shared_ptr<Running>> running;
    std::deque<Outcome> finished;
    std::size_t outstanding = 0;  // started and not yet taken
    bool cancelled = false;
    AsyncSemaphore ready{0};  // one permit per entry of `finished`
  };

 public:
  // `executor`: any executor of the runtime (the caller's own strand is fine); the tasks run
  // on new strands of its worker pool.
  explicit TaskGroup(Executor executor) : executor_(std::move(executor)), state_(std::make_shared<State>()) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    std::size_t still_running = 0;
    {
      std::lock_guard lock(state_->mutex);
      still_running = state_->running.size();
    }
    if (still_running > 0) {
      std::fprintf(stderr, "tolv runtime: a task group was dropped with %zu task(s) still running\n",
                   still_running);
    }
    cancel_all();
  }

  void spawn(Awaitable<T> task) {
    auto running = std::make_shared<Running>(detail::new_task_strand(executor_));
    typename std::list<std::shared_ptr<Running>>::iterator position;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->outstanding;
      position = state_->running.insert(state_->running.end(), running);
    }
    boost::asio::co_spawn(running->strand, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              running->signal.slot(),
                              // The handler keeps `running` (and so the signal its slot belongs to) alive
                              // until the spawn machinery is done with it.
                              [state = state_, position, running](std::exception_ptr error, T value) {
                                {
                                  std::lock_guard lock(state->mutex);
                                  state->running.erase(position);
                                  if (!error) {
                                    state->finished.emplace_back(std::in_place_index<1>, std::move(value));
                                  } else if (state->cancelled && is_abort(error)) {
                                    state->finished.emplace_back(std::in_place_index<0>);
                                  } else {
                                    state->finished.emplace_back(std::in_place_index<2>, error);
                                  }
                                }
                                state->ready.add_permits(1);
                              }));
  }

  // The value of the next task to finish, in the order they finish; nullopt when no task is
  // left. A task's exception is rethrown here; cancelled tasks are skipped.
  Awaitable<std::optional<T>> next() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->outstanding == 0) {
          co_return std::nullopt;
        }
      }
      auto permit = co_await state_->ready.acquire(1);
      permit.forget();
      Outcome outcome;
      {
        std::lock_guard lock(state_->mutex);
        outcome = std::move(state_->finished.front());
        state_->finished.pop_front();
        --state_->outstanding;
      }
      if (outcome.index() == 1) {
        co_return std::optional<T>(std::move(std::get<1>(outcome)));
      }
      if (outcome.index() == 2) {
        std::rethrow_exception(std::get<2>(outcome));
      }
    }
  }

  // Every remaining value, in the order the tasks finish.
  Awaitable<std::vector<T>> join_all() {
    std::vector<T> values;
    while (auto value = co_await next()) {
      values.push_back(std::move(*value));
    }
    co_return values;
  }

  // Asks every running task to stop: its pending asynchronous step completes with
  // operation_aborted. Cancelled tasks give no value to next().
  void cancel_all() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    for (const auto& running : state_->running) {
      boost::asio::post(running->strand,
                        [running] { running->signal.emit(boost::asio::cancellation_type::terminal); });
    }
  }

  // Cancels every running task and waits until each has ended, however long plain work on the
  // blocking pool takes; values and exceptions not yet taken are dropped and the group is empty
  // after. Asio refuses any co_await in a task that is being cancelled, this one too: a task
  // that may be cancelled while it owns a group uses with_task_group, which closes it anyway.
  Awaitable<void> close() {
    cancel_all();
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->outstanding == 0) {
          co_return;
        }
      }
      auto permit = co_await state_->ready.acquire(1);
      permit.forget();
      std::lock_guard lock(state_->mutex);
      state_->finished.pop_front();
      --state_->outstanding;
    }
  }

  // Tasks started and not yet taken by next().
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->outstanding;
  }

 private:
  static bool is_abort(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }

  Executor executor_;
  std::shared_ptr<State> state_;
};

namespace detail {
template <class T, class R, class Body>
Awaitable<std::optional<R>> run_with_task_group(Executor executor, Body body) {
  TaskGroup<T> group(executor);
  std::optional<R> value;
  std::exception_ptr failure;
  try {
    value.emplace(co_await body(group));
  } catch (...) {
    failure = std::current_exception();
  }
  // This runs in a coroutine of its own, so shutting cancellation off here leaves the caller's
  // alone: the join below must not be cut short by the cancellation that may have ended `body`.
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
  co_await group.close();
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return value;
}
}  // namespace detail

// Runs `body` with a new group and closes the group whichever way `body` ends (its value, an
// exception, or the caller's cancellation), so no task outlives the call. `body` takes
// TaskGroup<T>& and returns Awaitable<R>; R must be movable.
template <class T, class Body>
auto with_task_group(Body body)
    -> Awaitable<typename std::invoke_result_t<Body&, TaskGroup<T>&>::value_type> {
  using R = typename std::invoke_result_t<Body&, TaskGroup<T>&>::value_type;
  const Executor executor = co_await boost::asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    auto wrapped = [body = std::move(body)](TaskGroup<T>& group) mutable -> Awaitable<Ok> {
      co_await body(group);
      co_return Ok{};
    };
    (void)co_await boost::asio::co_spawn(detail::new_task_strand(executor),
                                         detail::run_with_task_group<T, Ok>(executor, std::move(wrapped)),
                                         boost::asio::use_awaitable);
  } else {
    co_return std::move(*co_await boost::asio::co_spawn(
        detail::new_task_strand(executor), detail::run_with_task_group<T, R>(executor, std::move(body)),
        boost::asio::use_awaitable));
  }
}

}  // namespace tolv
