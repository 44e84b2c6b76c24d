/*
 * Sorts the causes of a failed HTTPS request into trust failures and plain connection failures,
 * and joins them into one text. Some trust failures are known only by their wording, so the
 * phrases searched for here must stay equal to those the errors carry.
 */
#include "print_core/tofu/tls_errors.hpp"

#include <algorithm>

namespace tolv {

namespace {
constexpr std::size_t kMaxCausesShown = 6;
}

std::string error_chain_text(const ErrorChain& chain) {
  std::string text;
  // Indexes 0 to 6 pass, so a chain of nine causes yields the first seven.
  for (std::size_t i = 0; i < chain.size() && i <= kMaxCausesShown; ++i) {
    if (i > 0) {
      text += ": ";
    }
    text += chain[i].text;
  }
  return text;
}

bool is_trust_failure(const ErrorChain& chain) {
  return std::any_of(chain.begin(), chain.end(), [](const ErrorCause& cause) {
    return cause.source == ErrorSource::Tls || cause.source == ErrorSource::TlsNotTls ||
           cause.text.find("TLS certificate mismatch") != std::string::npos ||
           cause.text.find("TOFU trust store unavailable") != std::string::npos ||
           cause.text.find("Unsupported TLS server name") != std::string::npos;
  });
}

bool error_chain_has_io_kind(const ErrorChain& chain) {
  return std::any_of(chain.begin(), chain.end(),
                     [](const ErrorCause& cause) { return cause.source == ErrorSource::TlsNotTls; });
}

bool is_plain_connect_failure(const HttpError& error) {
  return !is_trust_failure(error.chain) && error.stage == HttpStage::Connect;
}

}  // namespace tolv
