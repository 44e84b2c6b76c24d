/*
 * Runs coroutines on a pool of worker threads and keeps blocking work on a second pool. Each
 * Runtime registers a BlockingPoolService on its worker context, and the functions in detail use
 * it to find, from an executor, the runtime behind it; for blocking work, an executor from
 * elsewhere falls back to a pool shared by the process. The rest turns time limits into deadlines
 * and back.
 */
#include "print_core/net/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <thread>
#include <vector>

namespace tolv {

namespace {

namespace asio = boost::asio;

// Carries a runtime's blocking pool on its worker context, so that run_blocking finds the
// pool of the runtime that runs the calling task.
class BlockingPoolService : public asio::execution_context::service {
 public:
  using key_type = BlockingPoolService;
  static asio::execution_context::id id;

  // Asio's use_service would build a missing service through this constructor; with both pointers
  // null it falls back to the shared pool.
  explicit BlockingPoolService(asio::execution_context& owner) : service(owner) {}
  BlockingPoolService(asio::execution_context& owner, asio::io_context* workers, asio::thread_pool* pool)
      : service(owner), workers_(workers), pool_(pool) {}
  Executor executor() const;
  asio::io_context* workers() const { return workers_; }

 private:
  // Nothing to end: both pools belong to Runtime::Impl.
  void shutdown() override {}
  asio::io_context* workers_ = nullptr;
  asio::thread_pool* pool_ = nullptr;
};

asio::execution_context::id BlockingPoolService::id;

asio::thread_pool& fallback_blocking_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

Executor BlockingPoolService::executor() const {
  return pool_ ? pool_->get_executor() : fallback_blocking_pool().get_executor();
}

// The runtime service of the context that runs `any`, if it is a runtime's.
const BlockingPoolService* runtime_service(const Executor& any) {
  asio::execution_context& context = asio::query(any, asio::execution::context);
  // Asked first, because use_service alone would add a service to a foreign context.
  if (!asio::has_service<BlockingPoolService>(context)) {
    return nullptr;
  }
  return &asio::use_service<BlockingPoolService>(context);
}

}  // namespace

struct Runtime::Impl {
  asio::io_context workers;
  // Keeps run() from returning while no task is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work{workers.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(RuntimeOptions options) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) {
    // hardware_concurrency may return 0, which becomes 2 threads; 6 stays 6 and 16 becomes 8.
    workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  }
  impl_ = std::make_unique<Impl>(std::max<std::size_t>(options.blocking_threads, 1));
  // Added before the threads start, so that each task finds it; the context owns the service and
  // deletes it.
  asio::add_service(impl_->workers,
                    new BlockingPoolService(impl_->workers, &impl_->workers, &impl_->blocking));
  impl_->threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([this] { impl_->workers.run(); });
  }
}

Runtime::~Runtime() { stop(); }

// Workers are joined before the blocking pool is stopped. Unfinished tasks are not run to their
// end, while a blocking call already running is waited for. Must not be called on a worker, as a
// thread cannot join itself; a second call finds no threads left.
void Runtime::stop() {
  if (!impl_) {
    return;
  }
  impl_->work.reset();
  impl_->workers.stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  impl_->threads.clear();
  impl_->blocking.stop();
  impl_->blocking.join();
}

Executor Runtime::executor() const { return impl_->workers.get_executor(); }

Executor Runtime::new_task_executor() const { return asio::make_strand(impl_->workers.get_executor()); }

Executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

namespace detail {

Executor blocking_executor_for(const Executor& any) {
  if (const auto* service = runtime_service(any)) {
    return service->executor();
  }
  return fallback_blocking_pool().get_executor();
}

Executor new_task_strand(const Executor& any) {
  if (const auto* service = runtime_service(any); service && service->workers()) {
    // Built on the workers directly, since `any` may itself be a strand.
    return asio::make_strand(service->workers()->get_executor());
  }
  return asio::make_strand(any);
}

void report_task_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolv runtime: a task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tolv runtime: a task ended with an unknown exception\n");
  }
}

}  // namespace detail

std::optional<SteadyTime> deadline_after(std::chrono::nanoseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  if (limit.count() < 0) {
    return now;
  }
  // A limit past the clock's range would overflow the sum, so it means no deadline; a negative one
  // has already passed.
  if (limit > SteadyTime::max() - now) {
    return std::nullopt;
  }
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

std::chrono::nanoseconds time_left(SteadyTime deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) {
    return std::chrono::nanoseconds::zero();
  }
  return deadline - now;
}

Awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tolv
