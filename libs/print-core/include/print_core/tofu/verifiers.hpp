// The pinning certificate verifiers and the TLS client configuration of every HTTPS client:
// a certificate is accepted when its SHA-256 fingerprint matches the authority's pin or, with
// no pin yet, on first use; a first-seen certificate is pinned only once the handshake has
// completed, that is once the server has proven that it holds the certificate's key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "print_core/net/tls_client.hpp"
#include "print_core/tofu/trust_store.hpp"

namespace tolv {

// 32 upper-case hexadecimal pairs of the SHA-256 of `der`, joined by ":".
std::string compute_sha256_fingerprint(std::span<const unsigned char> der);

inline constexpr std::size_t kMaxPendingPins = 32;

class TofuEnforcingVerifier final : public CertificateVerifier {
 public:
  // No store: every handshake fails closed.
  TofuEnforcingVerifier(std::optional<TofuStore> store, std::uint16_t port, bool verify_only);

  // Loads the pins into the store's in-memory copy (the lock wait ends by `deadline`).
  Result<Ok, std::string> prepare_handshake(SteadyTime deadline) override;
  // Judges by fingerprint alone, from the in-memory pins; queues a first-seen certificate in
  // pinning mode.
  Result<Ok, std::string> verify_server_certificate(std::span<const unsigned char> end_entity_der,
                                                    std::string_view server_name) override;
  // Commits the queued pin of this certificate, if any.
  Result<Ok, std::string> verify_handshake_completed(std::span<const unsigned char> end_entity_der,
                                                     SteadyTime deadline) override;
  // The store's file work waits for the store's turn (take_store_turn) until `deadline`.
  Awaitable<Result<Ok, std::string>> run_file_work(std::function<Result<Ok, std::string>()> work,
                                                   SteadyTime deadline) override;
  std::string debug_text() const override;

  Result<Ok, std::string> commit_pending_pin(std::span<const unsigned char> end_entity_der,
                                             std::optional<SteadyTime> deadline = std::nullopt);
  std::size_t pending_count() const;

 private:
  std::optional<TofuStore> store_;
  std::uint16_t port_;
  bool verify_only_;
  mutable std::mutex pending_mutex_;
  std::map<std::vector<unsigned char>, std::string> pending_pins_;  // certificate DER -> authority
};

// The fingerprint of the last certificate checked, shared with the caller.
struct CapturedFingerprint {
  std::mutex mutex;
  std::optional<std::string> sha256;
};

// Accepts any certificate and records its fingerprint (the certificate fetch).
class FingerprintCaptureVerifier final : public CertificateVerifier {
 public:
  explicit FingerprintCaptureVerifier(std::shared_ptr<CapturedFingerprint> captured);

  Result<Ok, std::string> verify_server_certificate(std::span<const unsigned char> end_entity_der,
                                                    std::string_view server_name) override;
  Result<Ok, std::string> verify_handshake_completed(std::span<const unsigned char> end_entity_der,
                                                     SteadyTime deadline) override;
  std::string debug_text() const override;

 private:
  std::shared_ptr<CapturedFingerprint> captured_;
};

// The configuration of one HTTP client for one port: TLS 1.3 and 1.2, ALPN "http/1.1", a
// TofuEnforcingVerifier on `store` (nullopt: the registered store, which may be none). nullopt
// when the TLS library refuses the settings: the caller then fails closed.
std::optional<TlsClientConfig> build_tofu_tls_config(std::uint16_t port, std::optional<TofuStore> store,
                                                     bool verify_only);
std::optional<TlsClientConfig> build_verify_only_tls_config(std::uint16_t port,
                                                            std::optional<TofuStore> store = std::nullopt);

}  // namespace tolv
