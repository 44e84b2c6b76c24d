#include "print_core/tofu/fingerprint_fetch.hpp"

namespace tolv {

Awaitable<std::optional<std::string>> fetch_peer_fingerprint(std::string, std::uint16_t,
                                                             std::chrono::nanoseconds) {
  co_return std::nullopt;
}

}  // namespace tolv
