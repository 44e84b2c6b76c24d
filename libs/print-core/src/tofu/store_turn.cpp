#include "print_core/tofu/trust_store.hpp"

namespace tolv {

Awaitable<std::optional<AsyncSemaphore::Permit>> take_store_turn(const TofuStore& store,
                                                                 SteadyTime deadline) {
  // The semaphore is shared, so the wait does not depend on `store` living on.
  const AsyncSemaphore turn = store.work_turn();
  co_return co_await with_deadline(turn.acquire(), deadline);
}

}  // namespace tolv
