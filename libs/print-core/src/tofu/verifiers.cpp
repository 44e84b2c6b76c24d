#include "print_core/tofu/verifiers.hpp"

namespace tolv {

std::string compute_sha256_fingerprint(std::span<const unsigned char>) { return {}; }

TofuEnforcingVerifier::TofuEnforcingVerifier(std::optional<TofuStore> store, std::uint16_t port,
                                             bool verify_only)
    : store_(std::move(store)), port_(port), verify_only_(verify_only) {}

Result<Ok, std::string> TofuEnforcingVerifier::verify_server_certificate(std::span<const unsigned char>,
                                                                         std::string_view) {
  return fail(std::string("TOFU trust store unavailable (fail-closed): not built yet"));
}
Result<Ok, std::string> TofuEnforcingVerifier::verify_handshake_completed(
    std::span<const unsigned char> der) {
  return commit_pending_pin(der);
}
Result<Ok, std::string> TofuEnforcingVerifier::commit_pending_pin(std::span<const unsigned char>) {
  return fail(std::string("TOFU trust store unavailable (fail-closed): not built yet"));
}
std::string TofuEnforcingVerifier::debug_text() const { return "TofuEnforcingVerifier"; }
std::size_t TofuEnforcingVerifier::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_pins_.size();
}

FingerprintCaptureVerifier::FingerprintCaptureVerifier(std::shared_ptr<CapturedFingerprint> captured)
    : captured_(std::move(captured)) {}
Result<Ok, std::string> FingerprintCaptureVerifier::verify_server_certificate(std::span<const unsigned char>,
                                                                              std::string_view) {
  return ok;
}
Result<Ok, std::string> FingerprintCaptureVerifier::verify_handshake_completed(
    std::span<const unsigned char>) {
  return ok;
}
std::string FingerprintCaptureVerifier::debug_text() const { return "FingerprintCaptureVerifier"; }

std::optional<TlsClientConfig> build_tofu_tls_config(std::uint16_t port, std::optional<TofuStore> store,
                                                     bool verify_only) {
  if (!store) {
    store = registered_tofu_store();
  }
  return make_tls_client_config(std::make_shared<TofuEnforcingVerifier>(std::move(store), port, verify_only),
                                {"http/1.1"});
}

std::optional<TlsClientConfig> build_verify_only_tls_config(std::uint16_t port,
                                                            std::optional<TofuStore> store) {
  return build_tofu_tls_config(port, std::move(store), true);
}

}  // namespace tolv
