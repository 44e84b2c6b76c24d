// The runner as a task of the asynchronous runtime: the child runs on the blocking pool, and
// cancelling the awaiting task (a deadline, a dropped join) kills the child and its group.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "print_core/net/runtime.hpp"
#include "print_desktop/proc_group/command.hpp"

namespace tolv {

Awaitable<IoResult<CommandOutput>> run_command_async(CommandSpec command);

namespace detail {
// Runs on the blocking pool as a coroutine of its own, so that the awaiting task's cancellation
// reaches its slot from another pool thread while `work` blocks; it only asks the children to
// stop. The handler holds nothing of the frame and stays assigned: clearing it after the work
// could race with a late cancellation.
template <class F>
Awaitable<std::optional<std::invoke_result_t<F&>>> run_with_child_stop(F work) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  auto stop = std::make_shared<std::stop_source>();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.slot().is_connected()) {
    state.slot().assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
  }
  // A cancellation that came before the handler was in place.
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    stop->request_stop();
  }
  std::optional<std::invoke_result_t<F&>> value;
  {
    const ChildStopScope scope(stop->get_token());
    value.emplace(work());
  }
  co_return value;
}
}  // namespace detail

// run_blocking for work that starts children through run_command: cancelling the awaiting task
// kills the child the work is running and any it starts later, so the work ends soon after;
// the task is resumed once it has ended, with its value, and any further wait of the task
// then ends as cancelled. Nothing the work uses is freed early.
template <class F>
Awaitable<std::invoke_result_t<F&>> run_blocking_stopping_children(F work) {
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "the work returns a value");
  const Executor pool = detail::blocking_executor_for(co_await boost::asio::this_coro::executor);
  auto value = co_await boost::asio::co_spawn(pool, detail::run_with_child_stop(std::move(work)),
                                              boost::asio::use_awaitable);
  co_return std::move(*value);
}

}  // namespace tolv
