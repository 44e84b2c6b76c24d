// The HTTP client against scripted peers inside the private lab.
#include <gtest/gtest.h>

#include "lab_peers.hpp"
#include "print_core/net/http_client.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/tls_errors.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

std::string reply(const std::string& status_line, const std::string& body, const std::string& headers = {}) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "\r\n" + body;
}

class HttpClientLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    add_unanswering_subnet();
    tolv_test::set_lab_hosts({{"169.254.169.254", "metadata.lab"}, {"127.0.0.1", "printer.lab"}});
    runtime_.emplace();
  }

  Result<HttpResponse, HttpError> fetch(HttpRequest request, std::size_t limit = 1 << 20,
                                        std::chrono::milliseconds connect = 2s,
                                        std::chrono::milliseconds whole = 3s) {
    HttpClientOptions options;
    options.connect_timeout = connect;
    options.request_timeout = whole;
    options.resolver = std::make_shared<GuardedResolver>();
    HttpClient client(std::move(options));
    return runtime_->block_on(client.fetch(std::move(request), limit));
  }

  static HttpRequest get(std::string url) {
    auto parsed = Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    HttpRequest request;
    if (parsed) request.url = std::move(*parsed);
    return request;
  }

  std::optional<Runtime> runtime_;
};

TEST_F(HttpClientLab, PostsHeadersBodyAndBasicAuthorizationAndReadsTheReply) {
  ScriptedPeer* self = nullptr;
  ScriptedPeer echo("127.0.0.1", 8632, [&self](int fd) {
    self->record(read_http_request(fd));
    write_all(fd, reply("200 OK", "ipp-reply", "Content-Type: application/ipp\r\n"));
  });
  self = &echo;
  HttpRequest request;
  request.method = "POST";
  request.url = *Url::parse("http://printer.lab:8632/ipp/print");
  request.headers = {{"Content-Type", "application/ipp", false}};
  request.body = std::string("\x02\x00\x00\x0b", 4) + "document";
  request.basic_user = "user";
  request.basic_password = "pass";
  const auto response = fetch(request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 200u);
  EXPECT_EQ(response->head.header("content-type"), "application/ipp");
  EXPECT_EQ(response->body, "ipp-reply");

  const auto seen = echo.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& text = seen[0];
  EXPECT_TRUE(text.starts_with("POST /ipp/print HTTP/1.1\r\nHost: printer.lab:8632\r\n")) << text;
  EXPECT_NE(text.find("Content-Type: application/ipp\r\n"), std::string::npos);
  EXPECT_NE(text.find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_NE(text.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(request.body));
}

// The client refuses user information in a URL; its error, which callers put into details,
// must not carry the password either.
TEST_F(HttpClientLab, AUrlWithUserInformationIsRefusedWithoutShowingThePassword) {
  const auto response = fetch(get("http://user:s3cret@printer.lab:8632/ipp/print"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().stage, HttpStage::Setup);
  EXPECT_EQ(response.error().text().find("s3cret"), std::string::npos) << response.error().text();
  EXPECT_NE(response.error().text().find("printer.lab:8632/ipp/print"), std::string::npos)
      << response.error().text();
}

TEST_F(HttpClientLab, ARedirectIsReturnedAsItIsAndNotFollowed) {
  ScriptedPeer redirect("127.0.0.1", 8633, [](int fd) {
    (void)read_http_request(fd);
    write_all(fd, reply("302 Found", "", "Location: http://127.0.0.1:8633/elsewhere\r\n"));
  });
  const auto response = fetch(get("http://127.0.0.1:8633/eSCL/ScannerStatus"));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 302u);
  EXPECT_EQ(redirect.connections(), 1);
}

TEST_F(HttpClientLab, TheBodyCapAdmitsExactlyTheLimit) {
  const std::string body(5000, 'x');
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + body + "\r\n0\r\n\r\n";
  for (const std::string& wire : {reply("200 OK", body), chunked}) {
    ScriptedPeer peer("127.0.0.1", 8634, [&wire](int fd) {
      (void)read_http_request(fd);
      write_all(fd, wire);
    });
    const auto exact = fetch(get("http://127.0.0.1:8634/"), 5000);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->body, body);
    const auto over = fetch(get("http://127.0.0.1:8634/"), 4999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().stage, HttpStage::BodyLimit);
    EXPECT_TRUE(over.error().is_body());
    EXPECT_EQ(over.error().chain.back().text, "response exceeded 4999 byte limit");
  }
}

TEST_F(HttpClientLab, AStalledReplyRunsIntoTheWholeRequestTimeOut) {
  ScriptedPeer stalled("127.0.0.1", 8635, [](int fd) {
    (void)read_http_request(fd);
    pollfd waiting{fd, POLLIN, 0};
    ::poll(&waiting, 1, 4000);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto response = fetch(get("http://127.0.0.1:8635/"), 1024, 2s, 700ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().stage, HttpStage::ReceiveHead);
  EXPECT_TRUE(response.error().is_timeout());
  EXPECT_FALSE(is_plain_connect_failure(response.error()));
  EXPECT_GE(took, 650ms);
  EXPECT_LT(took, 2s);
}

TEST_F(HttpClientLab, ConnectFailuresTellTimeOutsRefusalsAndTheGuard) {
  const auto start = std::chrono::steady_clock::now();
  const auto unanswered = fetch(get("http://10.232.0.9:631/"), 1024, 600ms, 5s);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().stage, HttpStage::Connect);
  EXPECT_TRUE(unanswered.error().is_timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  const auto refused = fetch(get("http://127.0.0.1:1/"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_plain_connect_failure(refused.error()));
  EXPECT_FALSE(refused.error().is_timeout());
  EXPECT_NE(refused.error().text().find("refused"), std::string::npos) << refused.error().text();

  for (const char* url : {"http://metadata.lab/", "http://169.254.169.254/latest/meta-data"}) {
    const auto guarded = fetch(get(url));
    ASSERT_FALSE(guarded);
    EXPECT_TRUE(is_plain_connect_failure(guarded.error()));
    EXPECT_NE(guarded.error().text().find("Refused to connect to reserved or link-local metadata address"),
              std::string::npos)
        << guarded.error().text();
  }

  for (const char* url : {"ftp://127.0.0.1/", "http://user:pw@127.0.0.1/", "http://127.0.0.1:0/"}) {
    const auto refused_setup = fetch(get(url));
    ASSERT_FALSE(refused_setup);
    EXPECT_EQ(refused_setup.error().stage, HttpStage::Setup) << url;
  }
  // Which addresses may be contacted is the caller's to say: a client without a resolver
  // contacts nobody, not even a listening loopback peer.
  ScriptedPeer listening("127.0.0.1", 8638, [](int fd) { write_all(fd, reply("200 OK", "")); });
  HttpClientOptions unguarded;
  const auto no_policy =
      runtime_->block_on(HttpClient(std::move(unguarded)).fetch(get("http://127.0.0.1:8638/"), 1024));
  ASSERT_FALSE(no_policy);
  EXPECT_EQ(no_policy.error().stage, HttpStage::Setup);
  EXPECT_NE(no_policy.error().text().find("no name resolver"), std::string::npos) << no_policy.error().text();
  EXPECT_EQ(listening.connections(), 0);
  HttpRequest smuggled = get("http://127.0.0.1:1/");
  smuggled.headers = {{"X-Job", "1\r\nX-Other: 2", false}};
  EXPECT_EQ(fetch(smuggled).error().stage, HttpStage::Setup);
}

TEST_F(HttpClientLab, AConnectionDroppedBeforeTheReplyIsAReceiveFailure) {
  ScriptedPeer hangs_up("127.0.0.1", 8636, [](int fd) { (void)read_http_request(fd); });
  const auto response = fetch(get("http://127.0.0.1:8636/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().stage, HttpStage::ReceiveHead);
  EXPECT_FALSE(is_plain_connect_failure(response.error()));
  EXPECT_FALSE(is_trust_failure(response.error()));

  ScriptedPeer cut("127.0.0.1", 8637, [](int fd) {
    (void)read_http_request(fd);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  const auto body = fetch(get("http://127.0.0.1:8637/"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().stage, HttpStage::ReceiveBody);
}

}  // namespace
}  // namespace tolv
