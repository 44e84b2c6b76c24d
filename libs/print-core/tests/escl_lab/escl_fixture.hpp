// A scripted eSCL scanner for the lab tests: HTTP or HTTPS on a local port, replies per method
// and path from a script (the last reply of each repeats), generated oversized bodies, dropped
// connections, a certificate that can be swapped, and a log of every request it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace escl_lab {

struct FixtureReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::uint64_t> generated_body_size;  // send this many bytes instead of `body`
  bool drop_connection = false;                      // close without replying
  std::chrono::milliseconds delay{0};                // before replying
};

FixtureReply reply(int status);
FixtureReply xml_reply(std::string body);
FixtureReply created(std::string location);
FixtureReply page(std::string body, std::string content_type = "image/jpeg");

struct LoggedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate for the name (also as subjectAltName, IP or DNS).
Certificate make_self_signed_certificate(const std::string& name);

class EsclFixture {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::optional<Certificate> tls;  // none: plain HTTP
  };

  explicit EsclFixture(Options options);
  ~EsclFixture();
  EsclFixture(const EsclFixture&) = delete;
  EsclFixture& operator=(const EsclFixture&) = delete;

  // Replies to "METHOD path" (query not part of the path), in order; the last one repeats.
  void on(const std::string& method, const std::string& path, std::vector<FixtureReply> replies);
  // New TLS connections present this certificate.
  void set_certificate(const Certificate& certificate);

  std::vector<LoggedRequest> requests() const;
  // "METHOD target" per request, in arrival order.
  std::vector<std::string> log() const;
  std::size_t handshake_failures() const;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // http(s)://host:port/eSCL

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
  std::string host_;
};

// The lab corpus copy of the test data.
std::filesystem::path escl_data_dir();
std::string read_text(const std::filesystem::path& path);

}  // namespace escl_lab
