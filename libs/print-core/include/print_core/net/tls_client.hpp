// The TLS 1.2/1.3 client configuration with a pluggable server-certificate verifier. The
// certificate is never judged against certificate authorities: the verifier alone decides.
// TLS 1.2 offers only key exchanges in which the server signs (ECDHE), and no session is ever
// resumed, so every handshake presents and checks the certificate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"

namespace tolv {

class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;

  // File work before each handshake, given the connection's deadline: reads what the
  // certificate check needs, so that the check itself (inside the handshake, on an I/O thread)
  // opens no file and waits on no lock. Run through run_file_work. An error text fails the
  // connection.
  virtual Result<Ok, std::string> prepare_handshake(SteadyTime deadline) {
    (void)deadline;
    return ok;
  }

  // The certificate check, run inside the handshake when the server's certificate arrives:
  // its end-entity certificate (DER) and the server name (the canonical text of an IP address,
  // or the DNS name as given). An error text fails the handshake with that text.
  virtual Result<Ok, std::string> verify_server_certificate(std::span<const unsigned char> end_entity_der,
                                                            std::string_view server_name) = 0;
  // File work once the handshake has completed with that certificate, that is once the server
  // has proven that it holds the certificate's key; no lock wait outlasts `deadline`. Run
  // through run_file_work. An error text fails the connection.
  virtual Result<Ok, std::string> verify_handshake_completed(std::span<const unsigned char> end_entity_der,
                                                             SteadyTime deadline) = 0;
  // Runs the verifier's file work off the I/O threads: on the blocking pool, after whatever
  // wait for a turn the verifier needs (which ends with an error text at `deadline`).
  virtual Awaitable<Result<Ok, std::string>> run_file_work(std::function<Result<Ok, std::string>()> work,
                                                           SteadyTime deadline);
  // Debug text form: the type name and its fields.
  virtual std::string debug_text() const = 0;
};

namespace detail {
struct TlsContext;
}

// Copies share one context and one verifier (so one verifier serves every connection of the
// HTTP client that holds the configuration).
class TlsClientConfig {
 public:
  const std::shared_ptr<CertificateVerifier>& verifier() const;
  const std::vector<std::string>& alpn() const;
  // Opaque: the TLS context, for the connection code.
  void* native_context() const;

 private:
  friend std::optional<TlsClientConfig> make_tls_client_config(std::shared_ptr<CertificateVerifier>,
                                                               std::vector<std::string>);
  std::shared_ptr<detail::TlsContext> context_;
};

// TLS 1.3 and 1.2, no client certificate, `alpn` offered in order (empty: none). nullopt when
// the TLS library refuses the settings.
std::optional<TlsClientConfig> make_tls_client_config(std::shared_ptr<CertificateVerifier> verifier,
                                                      std::vector<std::string> alpn);

}  // namespace tolv
