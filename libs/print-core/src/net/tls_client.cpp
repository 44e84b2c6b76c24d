#include "print_core/net/tls_client.hpp"

namespace tolv {

namespace detail {
struct TlsContext {
  std::shared_ptr<CertificateVerifier> verifier;
  std::vector<std::string> alpn;
};
}  // namespace detail

const std::shared_ptr<CertificateVerifier>& TlsClientConfig::verifier() const { return context_->verifier; }
const std::vector<std::string>& TlsClientConfig::alpn() const { return context_->alpn; }
void* TlsClientConfig::native_context() const { return nullptr; }

std::optional<TlsClientConfig> make_tls_client_config(std::shared_ptr<CertificateVerifier>,
                                                      std::vector<std::string>) {
  return std::nullopt;  // not built yet: every https client fails closed
}

}  // namespace tolv
