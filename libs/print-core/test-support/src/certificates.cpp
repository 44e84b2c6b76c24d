/*
 * Makes self-signed certificates with OpenSSL and turns them into PEM text that test TLS servers
 * can load from disk. Making one runs in a fixed order: key, certificate fields, extension,
 * signature, then PEM text and fingerprint read from the signed result. Writing is a separate step
 * that needs only the PEM text, so one certificate can be placed in several folders. A failure to
 * make the key, sign or write PEM throws instead of returning a half-filled certificate.
 */
#include "tolv_test/certificates.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace tolv_test {
namespace fs = std::filesystem;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

bool is_address(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// The writer follows the OpenSSL convention of returning 1 on success; it gets the BIO only for
// the length of the call.
template <class Writer>
std::string pem_of(Writer writer) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || writer(bio.get()) != 1) {
    throw std::runtime_error("test certificate: PEM writing failed");
  }
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::pair<fs::path, fs::path> TestCertificate::write(const fs::path& dir, const std::string& stem) const {
  fs::create_directories(dir);
  const fs::path cert = dir / (stem + ".crt");
  const fs::path key = dir / (stem + ".key");
  std::ofstream(cert, std::ios::binary | std::ios::trunc) << cert_pem;
  std::ofstream(key, std::ios::binary | std::ios::trunc) << key_pem;
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  return {cert, key};
}

TestCertificate make_test_certificate(const std::string& name, const CertificateOptions& options) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(options.key == CertificateKey::ec_p256 ? EVP_EC_gen("P-256")
                                                                                 : EVP_RSA_gen(2048));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert) {
    throw std::runtime_error("test certificate: key generation failed");
  }
  // The version field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  std::random_device rd;
  // The mask keeps 31 bits, so the serial is never negative and fits a 32-bit long.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(rd() & 0x7fffffff));
  // Both limits are seconds relative to now, so a negative not_after makes a certificate that has
  // already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.not_after.count()));
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // The issuer is the subject itself, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert.get(), subject);
  std::string san;
  std::vector<std::string> names = {name};
  names.insert(names.end(), options.alt_names.begin(), options.alt_names.end());
  for (const auto& n : names) {
    san += (san.empty() ? "" : ",") + std::string(is_address(n) ? "IP:" : "DNS:") + n;
  }
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers all the fields set above, so any new field or extension must be added
  // before this step.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test certificate: signing failed");
  }
  TestCertificate out;
  out.name = name;
  out.cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  out.key_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert.get(), EVP_sha256(), digest, &length);
  // The 32 bytes of SHA-256 become upper-case pairs joined by colons, 95 characters in all; bytes
  // 0x0a, 0xff start it as "0A:FF".
  for (unsigned int i = 0; i < length; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    out.fingerprint += (i == 0 ? "" : ":") + std::string(pair);
  }
  return out;
}

// Only the name carries over. Key and serial are new, and alternative names must be given again in
// `options`.
TestCertificate rotate(const TestCertificate& old, const CertificateOptions& options) {
  return make_test_certificate(old.name, options);
}

void place_ippeveprinter_certificate(const fs::path& keys_dir, const std::string& host,
                                     const TestCertificate& certificate) {
  certificate.write(keys_dir, host);
}

}  // namespace tolv_test
