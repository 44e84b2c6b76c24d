// The chain of causes that network failures carry: the failure itself first, then each cause,
// each tagged with the layer it came from, so that callers can tell a trust failure from a
// plain I/O failure without parsing texts.
#pragma once

#include <string>
#include <vector>

namespace tolv {

enum class ErrorSource {
  General,    // the operation's own summary
  Resolve,    // name lookup or the address guard
  Io,         // socket and transport: refused, reset, closed, including a drop mid-handshake
  Timeout,    // a time limit ran out
  Tls,        // the TLS client: alerts, handshake failures, the certificate verifier's texts
  TlsNotTls,  // the TLS client got a reply that is not TLS at all (bad record type or version)
  Http,       // HTTP framing of the reply
};

struct ErrorCause {
  ErrorSource source = ErrorSource::General;
  std::string text;

  friend bool operator==(const ErrorCause&, const ErrorCause&) = default;
};

using ErrorChain = std::vector<ErrorCause>;

}  // namespace tolv
