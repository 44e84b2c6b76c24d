/*
 * Decides whether a TLS server certificate is accepted by comparing its SHA-256 fingerprint with
 * the pin that a TofuStore holds for the host and port. The enforcing verifier needs its calls in
 * order: prepare_handshake loads the pins, verify_server_certificate checks them in memory, and
 * verify_handshake_completed records a first-use pin. Between the last two steps, a map guarded by
 * a mutex carries the authority, keyed by the certificate bytes. A second verifier makes no trust
 * decision and hands the fingerprint to its owner through a shared object. The build functions put
 * the enforcing verifier into a client configuration.
 */
#include "print_core/tofu/verifiers.hpp"

#include <openssl/sha.h>

#include <boost/asio/ip/address.hpp>

#include "print_core/tofu/authority.hpp"

namespace tolv {

namespace {

constexpr const char* kNoStore = "TOFU trust store unavailable (fail-closed): no pin store registered";
constexpr const char* kStoreFailed = "TOFU trust store unavailable (fail-closed): ";

// An absent expected fingerprint prints as an empty text, so building the message cannot throw.
std::string mismatch_text(const TofuPinCheck& check) {
  return "TLS certificate mismatch on " + check.authority + ": observed " + check.observed_fingerprint +
         " (expected " + check.expected_fingerprint.value_or("") + ")";
}

// The host text of a server name: an IP address in its canonical text, a DNS name unchanged.
std::string host_of_server_name(std::string_view server_name) {
  // A failed parse is the normal sign of a DNS name, so it must not throw. Canonical text gives an
  // address one pin key however it is spelled, as with "0:0:0:0:0:0:0:1" and "::1".
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(server_name), error);
  return error ? std::string(server_name) : canonical_address_text(address);
}

}  // namespace

// Writes two upper-case hex digits per byte with colons between them, so bytes 0x0A 0xFF begin
// "0A:FF" and 32 bytes give 32 * 3 - 1 = 95 characters. Checking and recording a pin both pass
// this text to the store, so the two must keep one format.
std::string compute_sha256_fingerprint(std::span<const unsigned char> der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(SHA256_DIGEST_LENGTH * 3 - 1);
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    if (i > 0) {
      text += ':';
    }
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

TofuEnforcingVerifier::TofuEnforcingVerifier(std::optional<TofuStore> store, std::uint16_t port,
                                             bool verify_only)
    : store_(std::move(store)), port_(port), verify_only_(verify_only) {}

// Loads the pins ahead of the certificate check, which takes no deadline and reads them from
// memory. A load that fails or runs out of time is reported with the store's own error text.
Result<Ok, std::string> TofuEnforcingVerifier::prepare_handshake(SteadyTime deadline) {
  if (!store_) {
    return ok;  // the certificate check fails closed
  }
  if (auto loaded = store_->load_pin_cache(deadline); !loaded) {
    return fail(kStoreFailed + loaded.error().text);
  }
  return ok;
}

Result<Ok, std::string> TofuEnforcingVerifier::verify_server_certificate(
    std::span<const unsigned char> end_entity_der, std::string_view server_name) {
  if (!store_) {
    return fail(std::string(kNoStore));
  }
  // The server name carries no port, so the port given at construction completes the key.
  const std::string authority = format_authority(host_of_server_name(server_name), port_);
  const std::string fingerprint = compute_sha256_fingerprint(end_entity_der);
  auto check = store_->check_pin_in_memory(authority, fingerprint);
  if (!check) {
    return fail(kStoreFailed + check.error().text);
  }
  switch (check->status) {
    case TofuPinStatus::TrustedMatch:
      return ok;
    case TofuPinStatus::Mismatch:
      return fail(mismatch_text(*check));
    // A certificate seen for the first time is accepted, but its pin waits in memory until the
    // handshake completes, so a handshake that fails midway records nothing. In verify-only mode
    // nothing is queued.
    case TofuPinStatus::TrustedNew:
      if (!verify_only_) {
        std::lock_guard lock(pending_mutex_);
        // Handshakes that never complete leave their entries behind; emptying a full map keeps its
        // size bounded.
        if (pending_pins_.size() >= kMaxPendingPins) {
          pending_pins_.clear();
        }
        // The certificate bytes serve as the key because the completion call receives the
        // certificate but no server name.
        pending_pins_.insert_or_assign(
            std::vector<unsigned char>(end_entity_der.begin(), end_entity_der.end()), authority);
      }
      return ok;
  }
  // Reached when the status is none of the cases above; the certificate is then refused.
  return fail(std::string(kNoStore));
}

Result<Ok, std::string> TofuEnforcingVerifier::verify_handshake_completed(
    std::span<const unsigned char> end_entity_der, SteadyTime deadline) {
  return commit_pending_pin(end_entity_der, deadline);
}

Awaitable<Result<Ok, std::string>> TofuEnforcingVerifier::run_file_work(
    std::function<Result<Ok, std::string>()> work, SteadyTime deadline) {
  if (store_) {
    // The turn is a local of this coroutine and so stays held until the awaited work has finished.
    // If it cannot be had by the deadline, the work is not run at all.
    auto turn = co_await take_store_turn(*store_, deadline);
    if (!turn) {
      co_return fail(std::string(kStoreFailed) + kStoreLockTimedOut);
    }
    co_return co_await run_blocking(std::move(work));
  }
  co_return co_await run_blocking(std::move(work));
}

Result<Ok, std::string> TofuEnforcingVerifier::commit_pending_pin(
    std::span<const unsigned char> end_entity_der, std::optional<SteadyTime> deadline) {
  if (verify_only_) {
    return ok;
  }
  std::string authority;
  {
    // The lock covers just the lookup and removal, so the store call below does not block other
    // handshakes. The authority is moved out first because erase destroys the entry.
    std::lock_guard lock(pending_mutex_);
    auto entry = pending_pins_.find(std::vector<unsigned char>(end_entity_der.begin(), end_entity_der.end()));
    if (entry == pending_pins_.end()) {
      return ok;  // matched an existing pin, or its entry was emptied away
    }
    authority = std::move(entry->second);
    pending_pins_.erase(entry);
  }
  if (!store_) {
    return fail(std::string(kNoStore));
  }
  auto check = store_->record_first_use_pin(authority, compute_sha256_fingerprint(end_entity_der), deadline);
  if (!check) {
    return fail(kStoreFailed + check.error().text);
  }
  // The store may have gained another pin for this authority since the in-memory check, so
  // recording can still end in a mismatch.
  if (check->status == TofuPinStatus::Mismatch) {
    return fail(mismatch_text(*check));
  }
  return ok;
}

std::string TofuEnforcingVerifier::debug_text() const {
  std::size_t pending = 0;
  {
    std::lock_guard lock(pending_mutex_);
    pending = pending_pins_.size();
  }
  return "TofuEnforcingVerifier { store: " +
         (store_ ? "Some(" + store_->path().string() + ")" : std::string("None")) +
         ", port: " + std::to_string(port_) + ", verify_only: " + (verify_only_ ? "true" : "false") +
         ", pending_pins: " + std::to_string(pending) + " pending, supported: default provider }";
}

std::size_t TofuEnforcingVerifier::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_pins_.size();
}

FingerprintCaptureVerifier::FingerprintCaptureVerifier(std::shared_ptr<CapturedFingerprint> captured)
    : captured_(std::move(captured)) {}

// Accepts whatever certificate arrives; a later one overwrites the fingerprint of an earlier one.
// Hashing comes before the lock to keep the locked part short.
Result<Ok, std::string> FingerprintCaptureVerifier::verify_server_certificate(
    std::span<const unsigned char> end_entity_der, std::string_view) {
  std::string fingerprint = compute_sha256_fingerprint(end_entity_der);
  std::lock_guard lock(captured_->mutex);
  captured_->sha256 = std::move(fingerprint);
  return ok;
}

Result<Ok, std::string> FingerprintCaptureVerifier::verify_handshake_completed(std::span<const unsigned char>,
                                                                               SteadyTime) {
  return ok;
}

std::string FingerprintCaptureVerifier::debug_text() const {
  std::lock_guard lock(captured_->mutex);
  return "FingerprintCaptureVerifier { captured_sha256: " +
         (captured_->sha256 ? "Some(" + *captured_->sha256 + ")" : std::string("None")) +
         ", supported: default provider }";
}

std::optional<TlsClientConfig> build_tofu_tls_config(std::uint16_t port, std::optional<TofuStore> store,
                                                     bool verify_only) {
  // A store passed by the caller takes precedence over the registered one. With neither, the
  // configuration is still built, and its verifier refuses certificates for lack of a store.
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
