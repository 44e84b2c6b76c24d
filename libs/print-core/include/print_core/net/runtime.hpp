// The asynchronous runtime every subsystem runs on: worker threads for tasks (C++20 coroutines
// on Boost.Asio), a separate blocking pool for file, process, image and SNMP work, and the
// deadline helpers that bound any awaited operation.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Rules of GCC 12, which builds this project: a capturing lambda created inside a co_await, as in
// `co_await run_blocking([&] { ... })`, and an awaitable picked by `?:` inside one are destroyed
// twice (name them first), and a braced list argument, `co_await f({a, b})`, is refused (build the
// value first). Every other form is clean and is written inline: `co_await lock.read()`, a plain
// call, temporaries passed as arguments, `co_await run_blocking(function, arguments...)`.
// (runtime_test.cpp holds the forms that must stay clean.)
namespace tolv {

template <class T = void>
using Awaitable = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace detail {
// co_spawn and the awaitable operators need a default-constructible value; optional gives one.
template <class T>
Awaitable<std::optional<T>> wrap_optional(Awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

Executor blocking_executor_for(const Executor& any);
Executor new_task_strand(const Executor& any);
void report_task_exception(std::exception_ptr error) noexcept;
}  // namespace detail

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // 0: the machine's cores, at least 2 and at most 8
  std::size_t blocking_threads = 8;  // file, process, image and SNMP work
};

// Owns the worker pool and the blocking pool. Each task runs on a strand of its own, so a task
// is never resumed on two threads at once while different tasks run in parallel. Destroying the
// runtime stops both pools and joins their threads.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The worker pool itself (not a strand).
  Executor executor() const;
  // A new strand on the worker pool: the executor of one task.
  Executor new_task_executor() const;
  Executor blocking_executor() const;

  // Starts a task on a strand of its own; an exception that escapes it is reported on stderr.
  template <class T>
  void spawn(Awaitable<T> task) const {
    const auto report = [](std::exception_ptr error, auto&&...) {
      if (error) {
        detail::report_task_exception(error);
      }
    };
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(new_task_executor(), std::move(task), report);
    } else {
      boost::asio::co_spawn(new_task_executor(), detail::wrap_optional(std::move(task)), report);
    }
  }

  // Runs a task to its end from a thread outside the runtime (start-up, tests) and returns its
  // value; an exception inside the task is rethrown here.
  template <class T>
  T block_on(Awaitable<T> task) const {
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(new_task_executor(), std::move(task), boost::asio::use_future).get();
    } else {
      return *boost::asio::co_spawn(new_task_executor(), detail::wrap_optional(std::move(task)),
                                    boost::asio::use_future)
                  .get();
    }
  }

  // Stops the pools; pending tasks are dropped. Called by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// Starts `run` on `pool` and completes `handler` on its own executor once `run` has returned.
// A cancellation cannot stop plain work: it is noted, the work is awaited to its end, and the
// handler then gets operation_aborted.
template <class Run, class Handler>
void start_on_pool(const Executor& pool, Run& run, Handler handler) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([cancelled](boost::asio::cancellation_type) { cancelled->store(true); });
  }
  auto back = boost::asio::prefer(boost::asio::get_associated_executor(handler, pool),
                                  boost::asio::execution::outstanding_work.tracked);
  boost::asio::post(pool, [&run, handler = std::move(handler), back = std::move(back), cancelled]() mutable {
    run();
    boost::asio::post(back, [handler = std::move(handler), cancelled]() mutable {
      auto own_slot = boost::asio::get_associated_cancellation_slot(handler);
      if (own_slot.is_connected()) {
        own_slot.clear();
      }
      const boost::system::error_code outcome =
          cancelled->load() ? boost::asio::error::operation_aborted : boost::system::error_code();
      std::move(handler)(outcome);
    });
  });
}

template <class Run>
Awaitable<void> await_on_pool(Executor pool, Run& run) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       void(boost::system::error_code)>(
      [&pool, &run](auto handler) { start_on_pool(pool, run, std::move(handler)); },
      boost::asio::use_awaitable);
}
}  // namespace detail

// Runs `work` (a plain function) on the blocking pool of the runtime that runs the calling task
// (a process-wide fallback pool outside a runtime) and resumes the task with its value; an
// exception of `work` is rethrown here. Plain work cannot be interrupted: a task cancelled
// while it waits (with_timeout, a task group's cancel) still waits for the work to end, then
// gets operation_aborted like any cancelled operation, so nothing the work uses is freed early.
template <class F>
Awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  const Executor pool = detail::blocking_executor_for(co_await boost::asio::this_coro::executor);
  std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value{};
  std::exception_ptr failure;
  auto run = [&]() noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
      } else {
        value.emplace(work());
      }
    } catch (...) {
      failure = std::current_exception();
    }
  };
  co_await detail::await_on_pool(pool, run);
  if (failure) {
    std::rethrow_exception(failure);
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*value);
  }
}

// The same for `work(arguments...)`: the function and its arguments are kept in this call's frame
// until the work has ended, so the caller builds no lambda inside its co_await.
template <class F, class... Args>
  requires(sizeof...(Args) > 0 && std::is_invocable_v<F&, Args&...>)
Awaitable<std::invoke_result_t<F&, Args&...>> run_blocking(F work, Args... arguments) {
  auto bound = [&work, &arguments...]() -> decltype(auto) { return std::invoke(work, arguments...); };
  co_return co_await run_blocking(std::move(bound));
}

// now + limit, or nullopt when that instant cannot be represented (wait without a limit).
std::optional<SteadyTime> deadline_after(std::chrono::nanoseconds limit);
// The time left until `deadline`, zero when it has passed.
std::chrono::nanoseconds time_left(SteadyTime deadline);

namespace detail {
template <class T>
Awaitable<std::variant<std::optional<T>, std::monostate>> race_with_timer(Awaitable<T> operation,
                                                                          SteadyTime deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_return co_await (wrap_optional(std::move(operation)) || timer.async_wait(boost::asio::use_awaitable));
}
inline Awaitable<std::variant<std::monostate, std::monostate>> race_with_timer(Awaitable<void> operation,
                                                                               SteadyTime deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_return co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
}
}  // namespace detail

// Awaits `operation` until `deadline`. When the deadline comes first the operation is cancelled
// (its pending asynchronous step completes with operation_aborted) and awaited to its end, so
// nothing it owns outlives the call; the result is then nullopt. The operation's own exception
// is rethrown. Both run on one strand, so cancellation never races the operation. Asio's socket,
// timer and channel waits and this module's semaphore honour the cancellation; work that does
// not (run_blocking, a host lookup) is awaited until it ends by itself.
template <class T>
Awaitable<std::optional<T>> with_deadline(Awaitable<T> operation, SteadyTime deadline) {
  const Executor strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto outcome = co_await boost::asio::co_spawn(
      strand, detail::race_with_timer(std::move(operation), deadline), boost::asio::use_awaitable);
  if (outcome.index() == 0) {
    co_return std::move(std::get<0>(outcome));
  }
  co_return std::nullopt;
}

// The same for an operation without a value: true when it finished in time.
inline Awaitable<bool> with_deadline(Awaitable<void> operation, SteadyTime deadline) {
  const Executor strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto outcome = co_await boost::asio::co_spawn(
      strand, detail::race_with_timer(std::move(operation), deadline), boost::asio::use_awaitable);
  co_return outcome.index() == 0;
}

// Awaits `operation` for at most `limit`; a limit too large to represent waits without one.
template <class T>
Awaitable<std::optional<T>> with_timeout(Awaitable<T> operation, std::chrono::nanoseconds limit) {
  const auto deadline = deadline_after(limit);
  if (!deadline) {
    co_return std::optional<T>(co_await std::move(operation));
  }
  co_return co_await with_deadline(std::move(operation), *deadline);
}

inline Awaitable<bool> with_timeout(Awaitable<void> operation, std::chrono::nanoseconds limit) {
  const auto deadline = deadline_after(limit);
  if (!deadline) {
    co_await std::move(operation);
    co_return true;
  }
  co_return co_await with_deadline(std::move(operation), *deadline);
}

// Suspends the calling task for `duration` (cancellable).
Awaitable<void> sleep_for(std::chrono::nanoseconds duration);

}  // namespace tolv
