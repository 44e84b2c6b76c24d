#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <stop_token>

#include "print_desktop/proc_group/command_async.hpp"

namespace tolv {
namespace {

// A plain coroutine function rather than a capturing lambda: its parameter lives in the
// coroutine frame for the whole run.
Awaitable<IoResult<CommandOutput>> run_on_pool(CommandSpec command) {
  // A cancellation of the awaiting task reaches this coroutine's slot from another thread while
  // the run blocks; it only asks the run to stop, which the runner does at once.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  auto stop = std::make_shared<std::stop_source>();
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.slot().is_connected()) {
    state.slot().assign([stop](boost::asio::cancellation_type) { stop->request_stop(); });
  }
  auto result = run_command(command, stop->get_token());
  if (state.slot().is_connected()) {
    state.slot().clear();
  }
  co_return result;
}

}  // namespace

Awaitable<IoResult<CommandOutput>> run_command_async(CommandSpec command) {
  // A cancelled run still ends with the child's output (canceled set), not an exception.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const Executor pool = detail::blocking_executor_for(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(pool, run_on_pool(std::move(command)), boost::asio::use_awaitable);
}

}  // namespace tolv
