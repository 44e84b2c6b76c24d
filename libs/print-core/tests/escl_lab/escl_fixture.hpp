// The eSCL scanner of the lab tests: the scripted HTTP(S) server of the test support with
// replies per method and path (the last reply of each repeats), generated oversized bodies,
// dropped connections, a certificate that can be swapped, and a log of every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "tolv_test/certificates.hpp"
#include "tolv_test/http_peer.hpp"

namespace escl_lab {

using FixtureReply = tolv_test::HttpReply;
using LoggedRequest = tolv_test::HttpRequest;
using Certificate = tolv_test::TestCertificate;

inline FixtureReply reply(int status) { return tolv_test::http_status(status); }
inline FixtureReply xml_reply(std::string body) { return tolv_test::http_body(std::move(body), "text/xml"); }
inline FixtureReply created(std::string location) {
  return FixtureReply{.status = 201, .headers = {{"Location", std::move(location)}}};
}
inline FixtureReply page(std::string body, std::string content_type = "image/jpeg") {
  return tolv_test::http_body(std::move(body), std::move(content_type));
}

// A self-signed certificate for the name (also as subjectAltName, IP or DNS).
inline Certificate make_self_signed_certificate(const std::string& name) {
  return tolv_test::make_test_certificate(name);
}

class EsclFixture : public tolv_test::ScriptedHttpServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::optional<Certificate> tls;  // none: plain HTTP
  };

  explicit EsclFixture(Options options)
      : ScriptedHttpServer(tolv_test::HttpServerOptions{
            .address = options.host, .port = options.port, .tls = options.tls}) {}

  std::string base_url() const { return url("/eSCL"); }  // http(s)://host:port/eSCL
};

// The lab corpus copy of the test data.
std::filesystem::path escl_data_dir();
std::string read_text(const std::filesystem::path& path);

}  // namespace escl_lab
