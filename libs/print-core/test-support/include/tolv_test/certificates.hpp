// Certificates for lab peers: self-signed certificate and key pairs made in memory (no openssl
// program), with the SHA-256 fingerprint as trust prompts show it. A "certificate changed" case
// is a second certificate made for the same name (rotate()).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolv_test {

enum class CertificateKey { ec_p256, rsa_2048 };

struct CertificateOptions {
  CertificateKey key = CertificateKey::ec_p256;
  // Validity relative to now: an expired certificate has both in the past.
  std::chrono::seconds not_before = std::chrono::hours(-1);
  std::chrono::seconds not_after = std::chrono::hours(7 * 24);
  // More subjectAltNames beside the name itself (IP or DNS, told apart by their form).
  std::vector<std::string> alt_names;
};

struct TestCertificate {
  std::string name;  // CN, and the first subjectAltName (IP:... for an address, else DNS:...)
  std::string cert_pem;
  std::string key_pem;
  // SHA-256 of the DER certificate as upper-case hex pairs joined by ':' (as
  // `openssl x509 -fingerprint -sha256` prints it after the '=').
  std::string fingerprint;

  // Writes DIR/STEM.crt and DIR/STEM.key; returns their paths (certificate, key).
  std::pair<std::filesystem::path, std::filesystem::path> write(const std::filesystem::path& dir,
                                                                const std::string& stem) const;
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificate make_test_certificate(const std::string& name, const CertificateOptions& options = {});

// A new key and certificate for the same name and options: what a peer that rotated its
// certificate presents.
TestCertificate rotate(const TestCertificate& old, const CertificateOptions& options = {});

// Places the pair where ippeveprinter looks before making its own (KEYS/<host>.crt and .key,
// `host` being its -n name), so that a restart presents exactly this certificate.
void place_ippeveprinter_certificate(const std::filesystem::path& keys_dir, const std::string& host,
                                     const TestCertificate& certificate);

}  // namespace tolv_test
