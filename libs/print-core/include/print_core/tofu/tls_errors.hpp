// Classification of network failures for the protocol clients: trust failures (which halt a
// job instead of falling back to another route), plain connect failures and not-TLS replies.
#pragma once

#include <string>

#include "print_core/net/error_chain.hpp"
#include "print_core/net/http_client.hpp"

namespace tolv {

inline constexpr const char* kTrustStopMessage =
    "TLS certificate mismatch or trust-store error; halted to prevent insecure downgrade. Check Diagnostics.";

// The failure's text, then ": " and the text of each of at most 6 causes.
std::string error_chain_text(const ErrorChain& chain);
// Any TLS client error in the chain, or a text naming a mismatch, an unavailable trust store
// or an unsupported server name. A connection dropped mid-handshake is not one.
bool is_trust_failure(const ErrorChain& chain);
// The peer answered the TLS handshake with something that is not TLS (plain HTTP on the port).
bool error_chain_has_io_kind(const ErrorChain& chain);
// No connection could be made, and it is not a trust failure.
bool is_plain_connect_failure(const HttpError& error);

inline std::string error_chain_text(const HttpError& error) { return error_chain_text(error.chain); }
inline bool is_trust_failure(const HttpError& error) { return is_trust_failure(error.chain); }
inline bool error_chain_has_io_kind(const HttpError& error) { return error_chain_has_io_kind(error.chain); }

}  // namespace tolv
