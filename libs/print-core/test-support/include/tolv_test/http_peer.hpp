// The scripted HTTP(S) server of the lab tests: the peer for every case no real device gives on
// demand (odd statuses, oversized or cut replies, dropped connections, slow or held replies,
// certificates that change). It answers from a script per "METHOD path" (in order, the last one
// repeats) or from a handler, keeps connections alive unless told otherwise, reads chunked and
// Content-Length request bodies, and logs every request it received.
//
//   ScriptedHttpServer server({.tls = make_test_certificate("127.0.0.1")});
//   server.on("GET", "/eSCL/ScannerStatus", {{.status = 503}, {.status = 200, .body = idle_xml}});
//   ...the client under test talks to server.url("/eSCL")...
//   ASSERT_TRUE(server.wait_for_requests(2, 20s));  // instead of sleeping: the server saw both
//
// Each connection is served on a thread of its own inside the test process. With `host` set it
// listens inside that lab host's network namespace instead (on the host's address), so a
// scripted peer can stand on a lab host beside real daemons. Destroying the server closes every
// connection and joins its threads; held replies are released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolv_test/certificates.hpp"

namespace tolv_test {

class LabHost;

// A latch the test opens: replies that hold on it wait until then (or until the server stops).
// Use it to order the peer against the client instead of sleeping.
class Gate {
 public:
  void open();
  bool is_open() const;
  // True once open; false when `stopping` (checked as the wait goes) turned true first.
  bool wait(const std::function<bool()>& stopping) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool open_ = false;
};

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent, with its query
  std::string path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  std::size_t connection = 0;  // which accepted connection (0, 1, ...) carried it

  // The first header of that name, compared without case; empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Send this many bytes ('x') instead of `body`, without building them.
  std::optional<std::uint64_t> generated_body_size;
  // Close the connection after reading the request, without any reply.
  bool drop_connection = false;
  // Wait this long before replying: a slow peer (not for ordering; use `hold`).
  std::chrono::milliseconds delay{0};
  // Content-Length to announce; when it differs from what is sent the connection closes after
  // the body, so a longer announcement reads as a cut reply.
  std::optional<std::uint64_t> announced_length;
  // Reply only once this gate is open.
  std::shared_ptr<Gate> hold;
  // Close the connection after this reply (with "Connection: close").
  bool close = false;
};

HttpReply http_status(int status);
HttpReply http_body(std::string body, std::string content_type);

struct HttpServerOptions {
  std::string address = "127.0.0.1";   // "::1" or another address of the namespace
  std::uint16_t port = 0;              // 0: a free port, see port()
  std::optional<TestCertificate> tls;  // none: plain HTTP
  bool keep_alive = true;              // false: every reply closes its connection
  // A plain server answers a request that does not start like HTTP (a TLS ClientHello) with
  // 400 and closes, as real plain HTTP servers do.
  bool refuse_non_http = true;
  LabHost* host = nullptr;  // listen inside this lab host (address: the host's, unless given)
};

class ScriptedHttpServer {
 public:
  // index: the request's number among all requests the server received (0, 1, ...).
  using Handler = std::function<HttpReply(const HttpRequest& request, std::size_t index)>;

  // Throws std::runtime_error when it cannot listen.
  explicit ScriptedHttpServer(HttpServerOptions options = {});
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // Replies to "METHOD path", in order; the last one repeats. Routes come before the handler;
  // a request neither answers gets 404.
  void on(const std::string& method, const std::string& path, std::vector<HttpReply> replies);
  void set_handler(Handler handler);
  // New TLS connections present this certificate.
  void set_certificate(const TestCertificate& certificate);

  std::vector<HttpRequest> requests() const;
  // "METHOD target" per request, in arrival order.
  std::vector<std::string> log() const;
  std::size_t connections() const;
  std::size_t handshake_failures() const;
  // Wait (up to the limit) until that many requests, or failed TLS handshakes, were seen.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  bool wait_for_handshake_failures(std::size_t count, std::chrono::milliseconds limit) const;

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  bool tls() const { return tls_; }
  // "http(s)://address:port" + path (IPv6 addresses in brackets).
  std::string url(const std::string& path = "") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::string address_;
  bool tls_ = false;
};

}  // namespace tolv_test
