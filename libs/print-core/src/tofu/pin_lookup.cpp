#include "print_core/tofu/pin_lookup.hpp"

#include <utility>

namespace tolv {

Awaitable<bool> find_pin_off_io(TofuStore store, std::string authority, std::optional<SteadyTime> deadline) {
  // One lookup at a time holds a blocking thread; the others wait for their turn without one.
  const auto turn = co_await take_store_turn(store, deadline.value_or(SteadyTime::max()));
  if (!turn) {
    co_return true;  // no answer in time counts as pinned
  }
  auto lookup = [store = std::move(store), authority = std::move(authority), deadline] {
    return store.find_pin(authority, deadline);
  };
  co_return co_await run_blocking(std::move(lookup));
}

Awaitable<std::optional<bool>> find_registered_pin_off_io(std::string authority,
                                                          std::optional<SteadyTime> deadline) {
  auto store = registered_tofu_store();  // a mutex, no file
  if (!store) {
    co_return std::nullopt;
  }
  co_return co_await find_pin_off_io(std::move(*store), std::move(authority), deadline);
}

}  // namespace tolv
