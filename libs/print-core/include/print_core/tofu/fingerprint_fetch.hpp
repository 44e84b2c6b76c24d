// The certificate fingerprint fetch: a TLS handshake that accepts any certificate and returns
// the fingerprint of the server's end-entity certificate. It never writes to the trust store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "print_core/net/runtime.hpp"

namespace tolv {

// The fingerprint, or nullopt on any failure (guard, lookup, connect, handshake, time-out).
Awaitable<std::optional<std::string>> fetch_peer_fingerprint(std::string host, std::uint16_t port,
                                                             std::chrono::nanoseconds limit);

}  // namespace tolv
