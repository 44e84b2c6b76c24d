// A task group (join set): tasks started together on the worker pool, each on a strand of its
// own, whose results are taken in the order they finish. Dropping the group cancels the tasks
// that are still running; they end on their own afterwards, so a task must own what it uses
// (pass values, not references to the caller's locals) unless the caller joins it first.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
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
  ~TaskGroup() { cancel_all(); }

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

}  // namespace tolv
