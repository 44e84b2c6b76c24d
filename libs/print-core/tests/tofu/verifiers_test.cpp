#include "print_core/tofu/verifiers.hpp"

#include <gtest/gtest.h>

#include "print_core/tofu/tls_errors.hpp"
#include "store_fixture.hpp"

namespace tolv {
namespace {

std::vector<unsigned char> certificate(int n) {
  const std::string text = "certificate " + std::to_string(n);
  return {text.begin(), text.end()};
}

std::string fingerprint(int n) { return compute_sha256_fingerprint(certificate(n)); }

SteadyTime soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

class VerifierTest : public StoreTest {};

// The certificate check as a handshake runs it: the pins are loaded first (on the blocking
// pool), then the check answers from memory.
template <class Verifier>
Result<Ok, std::string> check_in_handshake(Verifier&& verifier, const std::vector<unsigned char>& der,
                                           std::string_view server_name) {
  if (auto prepared = verifier.prepare_handshake(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      !prepared) {
    return prepared;
  }
  return verifier.verify_server_certificate(der, server_name);
}

TEST(Fingerprint, IsTheUpperCaseSha256InPairs) {
  const std::string abc = "abc";
  EXPECT_EQ(
      compute_sha256_fingerprint(std::vector<unsigned char>(abc.begin(), abc.end())),
      "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
}

TEST_F(VerifierTest, WithoutAStoreEveryHandshakeFailsClosed) {
  for (const bool verify_only : {false, true}) {
    TofuEnforcingVerifier verifier(std::nullopt, 443, verify_only);
    const auto verdict = check_in_handshake(verifier, certificate(1), "192.168.1.20");
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "TOFU trust store unavailable (fail-closed): no pin store registered");
  }
}

TEST_F(VerifierTest, PinsAFirstSeenCertificateOnlyOnceTheHandshakeCompleted) {
  const TofuStore store = make_store();
  TofuEnforcingVerifier verifier(store, 443, false);
  ASSERT_TRUE(check_in_handshake(verifier, certificate(1), "192.168.1.20"));
  EXPECT_TRUE(store.list_pins().empty());
  EXPECT_EQ(verifier.pending_count(), 1u);
  ASSERT_TRUE(verifier.verify_handshake_completed(certificate(1), soon()));
  const auto pins = store.list_pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].authority, "192.168.1.20:443");
  EXPECT_EQ(pins[0].sha256_fingerprint, fingerprint(1));
  EXPECT_EQ(pins[0].first_seen_at, pins[0].last_seen_at);
  EXPECT_EQ(verifier.pending_count(), 0u);
}

TEST_F(VerifierTest, VerifyOnlyAcceptsWithoutPinningAndPinningModeThenPins) {
  const TofuStore store = make_store();
  TofuEnforcingVerifier probe(store, 631, true);
  ASSERT_TRUE(check_in_handshake(probe, certificate(1), "printer.local"));
  ASSERT_TRUE(probe.verify_handshake_completed(certificate(1), soon()));
  EXPECT_EQ(probe.pending_count(), 0u);
  EXPECT_TRUE(store.list_pins().empty());

  TofuEnforcingVerifier job(store, 631, false);
  ASSERT_TRUE(check_in_handshake(job, certificate(1), "printer.local"));
  ASSERT_TRUE(job.verify_handshake_completed(certificate(1), soon()));
  EXPECT_TRUE(store.find_pin("printer.local:631"));
}

TEST_F(VerifierTest, AChangedOrUntrustedCertificateFailsInBothModes) {
  const TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("192.168.1.20:443", fingerprint(1)));
  const std::string mismatch = "TLS certificate mismatch on 192.168.1.20:443: observed " + fingerprint(2) +
                               " (expected " + fingerprint(1) + ")";
  for (const bool verify_only : {false, true}) {
    TofuEnforcingVerifier verifier(store, 443, verify_only);
    const auto verdict = check_in_handshake(verifier, certificate(2), "192.168.1.20");
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), mismatch);
  }
  ASSERT_TRUE(store.set_trusted_pin("192.168.1.20:443", fingerprint(2)));
  EXPECT_TRUE(check_in_handshake(TofuEnforcingVerifier(store, 443, false), certificate(2), "192.168.1.20"));

  write_store_text(
      *pin_map_to_pretty_json({{"10.0.0.1:443", TofuPin{"10.0.0.1:443", fingerprint(3), "t", "t", false}}}));
  const auto untrusted =
      check_in_handshake(TofuEnforcingVerifier(make_store(), 443, false), certificate(3), "10.0.0.1");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("TLS certificate mismatch on 10.0.0.1:443: observed "));
}

TEST_F(VerifierTest, AStoreThatCannotAnswerFailsTheHandshake) {
  write_store_text("");
  const auto verdict =
      check_in_handshake(TofuEnforcingVerifier(make_store(), 443, false), certificate(1), "h");
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(),
            "TOFU trust store unavailable (fail-closed): corrupt TOFU pin store: file is empty");
}

TEST_F(VerifierTest, AFullStoreFailsOnlyAtTheCommit) {
  PinMap full;
  for (int i = 0; i < 512; ++i) {
    const std::string authority = "host" + std::to_string(i) + ":443";
    full[authority] = TofuPin{authority, fingerprint(i), "t", "t", true};
  }
  write_store_text(*pin_map_to_pretty_json(full));
  TofuEnforcingVerifier verifier(make_store(), 443, false);
  ASSERT_TRUE(check_in_handshake(verifier, certificate(9999), "new.local"));
  const auto committed = verifier.verify_handshake_completed(certificate(9999), soon());
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(),
            "TOFU trust store unavailable (fail-closed): TOFU pin store reached maximum capacity");
}

TEST_F(VerifierTest, OfTwoFirstSeenCertificatesForOneAuthorityTheFirstCommittedWins) {
  const TofuStore store = make_store();
  TofuEnforcingVerifier verifier(store, 443, false);
  ASSERT_TRUE(check_in_handshake(verifier, certificate(1), "fe80::1"));
  ASSERT_TRUE(check_in_handshake(verifier, certificate(2), "fe80::1"));
  ASSERT_TRUE(verifier.verify_handshake_completed(certificate(1), soon()));
  const auto second = verifier.verify_handshake_completed(certificate(2), soon());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "TLS certificate mismatch on [fe80::1]:443: observed " + fingerprint(2) +
                                " (expected " + fingerprint(1) + ")");
  EXPECT_EQ(store.list_pins().at(0).authority, "[fe80::1]:443");
}

TEST_F(VerifierTest, ThePendingMapEmptiesAtThirtyTwoAndALostEntryPinsNothing) {
  const TofuStore store = make_store();
  TofuEnforcingVerifier verifier(store, 443, false);
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(check_in_handshake(verifier, certificate(i), "h" + std::to_string(i) + ".local"));
  }
  EXPECT_EQ(verifier.pending_count(), 32u);
  ASSERT_TRUE(check_in_handshake(verifier, certificate(32), "h32.local"));
  EXPECT_EQ(verifier.pending_count(), 1u);
  EXPECT_TRUE(
      verifier.verify_handshake_completed(certificate(0), soon()));  // emptied away: succeeds, pins nothing
  EXPECT_TRUE(store.list_pins().empty());
}

TEST_F(VerifierTest, TheCaptureVerifierAcceptsAnythingAndKeepsTheLastFingerprint) {
  auto captured = std::make_shared<CapturedFingerprint>();
  FingerprintCaptureVerifier verifier(captured);
  EXPECT_TRUE(check_in_handshake(verifier, certificate(1), "x"));
  EXPECT_TRUE(check_in_handshake(verifier, certificate(2), "x"));
  EXPECT_EQ(captured->sha256, fingerprint(2));
}

TEST(TlsErrors, ShowsTheFailureAndSixCauses) {
  ErrorChain chain;
  for (int i = 0; i < 9; ++i) {
    chain.push_back({ErrorSource::Io, "e" + std::to_string(i)});
  }
  EXPECT_EQ(error_chain_text(chain), "e0: e1: e2: e3: e4: e5: e6");
}

TEST(TlsErrors, TellsTrustFailuresFromConnectAndNotTlsFailures) {
  const auto error = [](HttpStage stage, ErrorChain chain) {
    return HttpError{stage, false, std::move(chain)};
  };
  const HttpError alert =
      error(HttpStage::Connect, {{ErrorSource::General, "request"}, {ErrorSource::Tls, "alert"}});
  const HttpError named =
      error(HttpStage::Connect, {{ErrorSource::Io, "x: TOFU trust store unavailable (fail-closed)"}});
  const HttpError refused =
      error(HttpStage::Connect, {{ErrorSource::General, "request"}, {ErrorSource::Io, "refused"}});
  const HttpError dropped =
      error(HttpStage::Connect, {{ErrorSource::Io, "TLS handshake failed"}, {ErrorSource::Io, "eof"}});
  const HttpError body = error(HttpStage::ReceiveBody, {{ErrorSource::Io, "reset"}});
  const HttpError not_tls = error(HttpStage::Connect, {{ErrorSource::TlsNotTls, "wrong version number"}});
  EXPECT_TRUE(is_trust_failure(alert));
  EXPECT_FALSE(is_plain_connect_failure(alert));
  EXPECT_TRUE(is_trust_failure(named));
  EXPECT_FALSE(is_trust_failure(refused));
  EXPECT_TRUE(is_plain_connect_failure(refused));
  EXPECT_FALSE(is_trust_failure(dropped));
  EXPECT_TRUE(is_plain_connect_failure(dropped));
  EXPECT_FALSE(is_plain_connect_failure(body));
  EXPECT_TRUE(error_chain_has_io_kind(not_tls));
  EXPECT_TRUE(is_trust_failure(not_tls));
  EXPECT_FALSE(error_chain_has_io_kind(alert));
}

}  // namespace
}  // namespace tolv
