// Runs plain work on the runtime's blocking pool. Every value is built before it is awaited:
// GCC 12 destroys a capturing lambda twice when it is a temporary inside a co_await.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>

#include "print_core/net/runtime.hpp"

namespace tolv::desktop {

template <class F>
Awaitable<std::invoke_result_t<F&>> on_blocking_pool(F work) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "blocking work answers a value");
  const Executor pool = detail::blocking_executor_for(co_await boost::asio::this_coro::executor);
  auto job = [work = std::move(work)]() mutable -> Awaitable<std::optional<R>> {
    co_return std::optional<R>(work());
  };
  auto spawned = boost::asio::co_spawn(pool, std::move(job), boost::asio::use_awaitable);
  std::optional<R> result = co_await std::move(spawned);
  co_return std::move(*result);
}

}  // namespace tolv::desktop
