// Blocking work of a command whose exception becomes the user's referenced message.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/command_result.hpp"
#include "lib/logging.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv::desktop {

namespace detail {
// Work that answers a command result already is passed through, so the caller checks one.
template <class R>
struct BlockingAnswer {
  using type = CommandResult<R>;
};
template <class T>
struct BlockingAnswer<CommandResult<T>> {
  using type = CommandResult<T>;
};
}  // namespace detail

// Runs `work(arguments...)` on the blocking pool (run_blocking). When the work throws, the
// answer is `message` with a support reference; the exception's text goes to the log only.
template <class F, class... Args>
Awaitable<typename detail::BlockingAnswer<std::invoke_result_t<F&, Args&...>>::type> run_blocking_or_ref(
    std::string message, F work, Args... arguments) {
  try {
    co_return co_await run_blocking(std::move(work), std::move(arguments)...);
  } catch (...) {
    co_return fail(log_error_with_ref(message, exception_detail(std::current_exception())));
  }
}

}  // namespace tolv::desktop
