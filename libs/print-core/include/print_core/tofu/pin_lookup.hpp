// Trust-store lookups for tasks. The store's lock, its file and even the stat that tells
// whether the in-memory copy is current are file work, so every lookup runs on the blocking
// pool, and its lock wait ends at the caller's deadline (plain work there cannot be
// interrupted, so the deadline bounds the wait itself).
#pragma once

#include <optional>
#include <string>

#include "print_core/net/runtime.hpp"
#include "print_core/tofu/trust_store.hpp"

namespace tolv {

// TofuStore::find_pin on the blocking pool in the store's turn (take_store_turn), the waits
// ending at `deadline` or the store's own lock wait, whichever comes first. No answer in time
// counts as pinned, like a store that cannot be read.
Awaitable<bool> find_pin_off_io(TofuStore store, std::string authority, std::optional<SteadyTime> deadline);

// The same for the registered store; nullopt when none is registered.
Awaitable<std::optional<bool>> find_registered_pin_off_io(std::string authority,
                                                          std::optional<SteadyTime> deadline);

}  // namespace tolv
