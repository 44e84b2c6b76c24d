/*
 * Sets up TLS client connections in which a caller-supplied verifier, not OpenSSL's chain check,
 * decides whether to accept the server. make_tls_client_config builds one OpenSSL context and
 * registers verify_certificate on it. tls_client_handshake then runs the verifier's prepare step,
 * the handshake and the verifier's completion step in that order, and returns the stream only if
 * all three succeed. During the handshake OpenSSL calls verify_certificate synchronously, and the
 * two exchange the server name and the refusal text through a SessionState attached to the SSL
 * object.
 */
#include "print_core/net/tls_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <mutex>

#include "print_core/net/io_watchdog.hpp"
#include "print_core/net/tls_session.hpp"
#include "print_core/uri/authority_text.hpp"

namespace tolv {

namespace asio = boost::asio;

namespace detail {

struct TlsContext {
  std::shared_ptr<CertificateVerifier> verifier;
  std::vector<std::string> alpn;
  // Owns the SSL_CTX, whose verify callback holds a bare pointer back to this struct, so the
  // struct must not move once configured.
  std::unique_ptr<asio::ssl::context> context;
};

}  // namespace detail

namespace {

// TLS 1.2 suites in which the server signs its key exchange (ECDHE with an RSA or ECDSA
// certificate); TLS 1.3 suites all sign.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

// What one connection tells its verifier callback, and what the callback reports back.
struct SessionState {
  std::string server_name;
  // Set only when the verifier refuses the certificate; it stays empty when the handshake fails
  // for another reason.
  std::optional<std::string> failure;
};

// The slot is allocated once per process, on first use, so the code that stores the pointer and
// the callback that reads it agree on the index.
int session_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::vector<unsigned char> certificate_der(X509* certificate) {
  // With a null output i2d_X509 only reports the encoded length, which sizes the buffer for the
  // second call.
  const int length = i2d_X509(certificate, nullptr);
  if (length <= 0) {
    return {};
  }
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  // i2d_X509 advances the pointer it is given past the written bytes, so it gets a separate
  // variable.
  unsigned char* out = der.data();
  i2d_X509(certificate, &out);
  return der;
}

// Replaces OpenSSL's chain verification: the verifier alone judges the end-entity certificate.
int verify_certificate(X509_STORE_CTX* store, void* arg) {
  auto* context = static_cast<detail::TlsContext*>(arg);
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session = ssl ? static_cast<SessionState*>(SSL_get_ex_data(ssl, session_index())) : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  // Refuses when no SessionState is attached, since without one there is no server name to judge
  // the certificate against.
  if (session == nullptr || leaf == nullptr) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  const auto der = certificate_der(leaf);
  auto verdict = context->verifier->verify_server_certificate(der, session->server_name);
  if (!verdict) {
    session->failure = std::move(verdict).error();
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

// The reply is not TLS at all (a record type or version that TLS never uses). A server that
// only offers an old TLS version (unsupported protocol) does speak TLS: a trust failure.
bool is_not_tls_reason(int reason) {
  switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_WRONG_SSL_VERSION:
      return true;
    default:
      return false;
  }
}

// Names the layer an OpenSSL or socket error of the handshake came from. A peer that drops
// the connection mid-handshake is an I/O failure, not a trust failure.
ErrorCause classify_handshake_error(const boost::system::error_code& error) {
  // Errors outside OpenSSL's category, such as a connection reset, come from the socket;
  // ERR_GET_REASON would make no sense of their values.
  if (error == asio::ssl::error::stream_truncated || error.category() != asio::error::get_ssl_category()) {
    return {ErrorSource::Io, error.message()};
  }
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(error.value()));
  if (ERR_GET_LIB(static_cast<unsigned long>(error.value())) == ERR_LIB_SYS) {
    return {ErrorSource::Io, error.message()};
  }
  return {is_not_tls_reason(reason) ? ErrorSource::TlsNotTls : ErrorSource::Tls, error.message()};
}

// Builds the ALPN wire form, each name preceded by one length byte: "h2" and "http/1.1" become 2,
// h2, 8, http/1.1, 12 bytes in all. Names must be 1 to 255 bytes long, which
// make_tls_client_config checks first.
std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const auto& protocol : protocols) {
    wire += static_cast<char>(protocol.size());
    wire += protocol;
  }
  return wire;
}

}  // namespace

const std::shared_ptr<CertificateVerifier>& TlsClientConfig::verifier() const { return context_->verifier; }
const std::vector<std::string>& TlsClientConfig::alpn() const { return context_->alpn; }
void* TlsClientConfig::native_context() const { return context_->context.get(); }

// Hands the work to run_blocking and awaits its result. The deadline has no effect here;
// tls_client_handshake also captures it in the work it passes.
Awaitable<Result<Ok, std::string>> CertificateVerifier::run_file_work(
    std::function<Result<Ok, std::string>()> work, SteadyTime deadline) {
  (void)deadline;
  co_return co_await run_blocking(std::move(work));
}

std::optional<TlsClientConfig> make_tls_client_config(std::shared_ptr<CertificateVerifier> verifier,
                                                      std::vector<std::string> alpn) {
  // verify_certificate calls the verifier without a null check, so a config without one is never
  // built.
  if (!verifier) {
    return std::nullopt;
  }
  for (const auto& protocol : alpn) {
    if (protocol.empty() || protocol.size() > 255) {
      return std::nullopt;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    return std::nullopt;
  }
  auto context = std::make_shared<detail::TlsContext>();
  // From here on an early return frees ctx through this owner, while the bare pointer stays usable
  // for the calls below.
  context->context = std::make_unique<asio::ssl::context>(ctx);  // takes ownership
  context->verifier = std::move(verifier);
  context->alpn = std::move(alpn);
  const std::string wire = alpn_wire(context->alpn);
  // SSL_CTX_set_alpn_protos returns 0 on success, the reverse of the other setters, hence the
  // different comparison.
  const bool configured =
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1 &&
      (wire.empty() || SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                               static_cast<unsigned>(wire.size())) == 0);
  if (!configured) {
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later TLS call.
    ERR_clear_error();
    return std::nullopt;
  }
  // Never resume a session: every handshake must present its certificate to the verifier.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // A renegotiation would bring a new certificate after the handshake has detached its
  // SessionState, so it is turned off.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // OpenSSL heeds the verification result only with SSL_VERIFY_PEER.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Moving the shared pointer into the config below does not move the TlsContext, so this address
  // stays valid while a config holds it.
  SSL_CTX_set_cert_verify_callback(ctx, verify_certificate, context.get());
  TlsClientConfig config;
  config.context_ = std::move(context);
  return config;
}

namespace detail {

Awaitable<Result<std::unique_ptr<TlsStream>, TlsHandshakeFailure>> tls_client_handshake(
    asio::ip::tcp::socket socket, const TlsClientConfig& config, std::string host, SteadyTime deadline) {
  const Executor strand = co_await asio::this_coro::executor;
  auto stream = std::make_unique<TlsStream>(std::move(socket),
                                            *static_cast<asio::ssl::context*>(config.native_context()));
  // Lives in the coroutine frame while ssl keeps only a pointer to it, so each way out must clear
  // that pointer before the stream can outlive it.
  SessionState session;
  boost::system::error_code parse_error;
  const auto address = asio::ip::make_address(host, parse_error);
  // An IP literal is brought to its canonical text, so different spellings of one address reach
  // the verifier alike; a host name passes unchanged.
  session.server_name = parse_error ? host : canonical_address_text(address);
  SSL* ssl = stream->native_handle();
  SSL_set_ex_data(ssl, session_index(), &session);
  // SNI carries host names only, so an IP literal or an empty host sends none.
  if (parse_error && !host.empty()) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  auto close = [&] {
    boost::system::error_code ignored;
    stream->lowest_layer().close(ignored);
  };
  // Detaches the SessionState, closes the socket and builds the error chain, outermost entry
  // first. A timeout gives one entry; other causes give two, "TLS handshake failed" and then the
  // cause, both with the same source.
  auto failure = [&](ErrorCause cause, bool timed_out) {
    SSL_set_ex_data(ssl, session_index(), nullptr);
    close();
    TlsHandshakeFailure out;
    out.timed_out = timed_out;
    if (timed_out) {
      out.chain.push_back(std::move(cause));
    } else {
      out.chain.push_back({cause.source, "TLS handshake failed"});
      out.chain.push_back(std::move(cause));
    }
    return out;
  };

  // The verifier's file work runs on the blocking pool, never inside the handshake.
  const std::shared_ptr<CertificateVerifier> verifier = config.verifier();
  // The lambdas are named: GCC 12 destroys a capturing lambda created inside a co_await twice.
  auto prepare = [verifier, deadline] { return verifier->prepare_handshake(deadline); };
  // Must finish before the handshake starts, because the verify callback runs inside it and cannot
  // await anything.
  auto prepared = co_await verifier->run_file_work(std::move(prepare), deadline);
  if (!prepared) {
    co_return fail(failure({ErrorSource::Tls, std::move(prepared).error()}, false));
  }

  IoWatchdog watchdog(strand, stream->next_layer());
  watchdog.arm(deadline);
  // as_tuple delivers the error as a value instead of an exception, so the watchdog is disarmed on
  // failure too.
  const auto [error] =
      co_await stream->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  watchdog.disarm();
  // Tested before the error, so that an expired deadline is reported as a timeout whatever the
  // handshake returned.
  if (watchdog.fired()) {
    co_return fail(failure({ErrorSource::Timeout, "TLS handshake timed out"}, true));
  }
  if (error) {
    // The verifier's own words take precedence, as OpenSSL's error would say only that
    // verification failed.
    if (session.failure) {
      co_return fail(failure({ErrorSource::Tls, *session.failure}, false));
    }
    co_return fail(failure(classify_handshake_error(error), false));
  }
  SSL_set_ex_data(ssl, session_index(), nullptr);
  X509* peer = SSL_get0_peer_certificate(ssl);
  if (peer == nullptr) {
    co_return fail(failure({ErrorSource::Tls, "server presented no certificate"}, false));
  }
  // Runs only after a completed handshake, when the server has proved that it holds the
  // certificate's key; verify_certificate sees the certificate before that proof. The lambda takes
  // its own DER copy because peer is borrowed from ssl.
  auto commit = [verifier, der = certificate_der(peer), deadline] {
    return verifier->verify_handshake_completed(der, deadline);
  };
  auto completed = co_await verifier->run_file_work(std::move(commit), deadline);
  if (!completed) {
    co_return fail(failure({ErrorSource::Tls, std::move(completed).error()}, false));
  }
  co_return std::move(stream);
}

}  // namespace detail

}  // namespace tolv
