// The HTTP/1.1 client of the protocol clients (IPP, eSCL, WS-Transfer): one fresh connection
// per request through the caller's name resolver (its address policy) and, for https, the
// pinning TLS configuration. No proxy, no redirects (a 3xx is a reply like any other), a
// connect time-out and a whole-request time-out, the body sent from memory and the reply body
// read chunk by chunk under a byte cap. https without a TLS configuration, or a client without
// a resolver, fails closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/net/error_chain.hpp"
#include "print_core/net/name_resolver.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/net/tls_client.hpp"
#include "print_core/result.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/shared_bytes.hpp"

namespace tolv {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown in texts or logs (authorization)

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";       // GET, POST, DELETE, ...
  Url url;                          // absolute http:// or https:// URL without user information
  std::vector<HttpHeader> headers;  // sent in this order after Host
  std::string body;                 // bytes; a POST or PUT always sends Content-Length
  SharedBytes body_tail;            // sent after `body` without being copied into it
  // HTTP Basic authorization (RFC 7617) of user ":" password, sent as a sensitive header when
  // `basic_user` is set (an absent password counts as empty).
  std::optional<std::string> basic_user;
  std::optional<std::string> basic_password;
};

struct HttpResponseHead {
  unsigned status = 0;
  std::string reason;
  std::vector<HttpHeader> headers;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// Where a request failed.
enum class HttpStage {
  Setup,        // bad URL, unsupported scheme, https without a TLS configuration, no resolver
  Connect,      // name lookup, address guard, TCP connect or TLS handshake: no request sent
  Send,         // writing the request
  ReceiveHead,  // reading the reply head
  ReceiveBody,  // reading the reply body
  BodyLimit,    // the reply body outgrew the caller's cap
};

struct HttpError {
  HttpStage stage = HttpStage::Setup;
  bool timed_out = false;  // the connect or the whole-request time-out ran out
  ErrorChain chain;        // the failure first, then its causes

  // The failure's text followed by its causes, joined by ": ".
  std::string text() const;
  bool is_timeout() const { return timed_out; }
  // No connection was made (the connector failed: lookup, guard, TCP or TLS).
  bool is_connect() const { return stage == HttpStage::Connect; }
  bool is_body() const { return stage == HttpStage::ReceiveBody || stage == HttpStage::BodyLimit; }
};

struct HttpClientOptions {
  // Bounds the lookup, the TCP connect and the TLS handshake together.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
  // Bounds the whole request, from the start of the connection to the last byte of the body.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(30);
  // The configuration for https (build_tofu_tls_config); without one https fails closed.
  std::optional<TlsClientConfig> tls;
  // Finds the addresses a request may contact (the address guard's GuardedResolver for
  // devices); without one every request fails closed.
  std::shared_ptr<const NameResolver> resolver;
};

namespace detail {
struct HttpConnection;
}

// A reply whose head has arrived; its body is still on the connection. Dropping it closes the
// connection.
class HttpReply {
 public:
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  HttpReply(const HttpReply&) = delete;
  HttpReply& operator=(const HttpReply&) = delete;
  ~HttpReply();

  const HttpResponseHead& head() const { return head_; }
  unsigned status() const { return head_.status; }

  // Reads the body chunk by chunk into one buffer. Before a chunk is appended, a buffer that
  // would then hold more than `limit` bytes stops the read with stage BodyLimit and the text
  // "response exceeded {limit} byte limit"; a body of exactly `limit` bytes is returned. Read
  // at most once.
  Awaitable<Result<std::string, HttpError>> read_body(std::size_t limit);

 private:
  friend class HttpClient;
  HttpReply(HttpResponseHead head, std::unique_ptr<detail::HttpConnection> connection);
  HttpResponseHead head_;
  std::unique_ptr<detail::HttpConnection> connection_;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Copies share the options; the client may be dropped while a request runs.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);

  // Sends the request and waits for the reply head.
  Awaitable<Result<HttpReply, HttpError>> send(HttpRequest request) const;
  // send, then read_body(body_limit).
  Awaitable<Result<HttpResponse, HttpError>> fetch(HttpRequest request, std::size_t body_limit) const;

  const HttpClientOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const HttpClientOptions> options_;
};

}  // namespace tolv
