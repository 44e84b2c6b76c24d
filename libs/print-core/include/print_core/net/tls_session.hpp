// The client side of one TLS connection over a connected socket: the handshake with SNI for
// DNS names, the certificate verifier inside it, and its completion check once the server has
// proven its key. Shared by the HTTP client and the certificate fetch.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "print_core/net/error_chain.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/net/tls_client.hpp"
#include "print_core/result.hpp"

namespace tolv::detail {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct TlsHandshakeFailure {
  ErrorChain chain;  // the failure first, then its causes
  bool timed_out = false;
};

// `host` is the URL's host (an IPv6 literal without brackets). The caller's task must run on a
// strand. On failure the connection is closed.
Awaitable<Result<std::unique_ptr<TlsStream>, TlsHandshakeFailure>> tls_client_handshake(
    boost::asio::ip::tcp::socket socket, const TlsClientConfig& config, std::string host,
    SteadyTime deadline);

}  // namespace tolv::detail
