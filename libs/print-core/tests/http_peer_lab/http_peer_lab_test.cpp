// The scripted HTTP(S) server, the certificate maker and the virtual clock of the test support.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "tolv_test/certificates.hpp"
#include "tolv_test/http_peer.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"
#include "tolv_test/virtual_clock.hpp"

namespace tolv_test {
namespace {

using namespace std::chrono_literals;

// A plain client connection of the test's own, to see exactly what the server sends.
class Client {
 public:
  // A failed connection is only recorded, because gtest's fatal assertions cannot be used in a
  // constructor. Tests that depend on it check connected() themselves.
  Client(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL matters because writing to a connection the server has closed would otherwise
  // raise SIGPIPE and kill the test process. The result is ignored; a failed send shows up as a
  // missing reply.
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives within `limit`, until `enough` bytes or the end of the stream.
  std::string read(std::size_t enough, std::chrono::milliseconds limit = 20s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `enough` is a threshold, not a cap: one recv can add up to 4096 bytes, so surplus bytes that
    // arrive with the reply stay in the result and break an exact comparison. Passing more than
    // the server will send, such as 1000, makes the call run until the connection ends.
    while (got.size() < enough && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in 50 ms slices lets the loop recheck its deadline, and recv runs only when it
      // will not block.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as the
      // end of the stream.
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
};

// HTTP/1.1 without a Connection header keeps the connection open, so several of these can follow
// one another on one Client.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: lab\r\n\r\n"; }

TEST(ScriptedHttpServer, RoutesAnswerInOrderOnOneConnectionAndTheLastRepeats) {
  TOLV_ENTER_LAB();
  ScriptedHttpServer server;
  // The first request for /status takes the 503 and the second takes "idle", which then repeats.
  // The query string in the second case does not affect the route match, though the log keeps it.
  server.on("GET", "/status", {http_status(503), http_body("idle", "text/plain")});
  // The index counts all requests to the server from zero, routed ones included: three /status
  // requests come first, so POST /jobs is #3 and its body "POST /jobs #3" is 13 bytes long.
  server.set_handler([](const HttpRequest& request, std::size_t index) {
    return http_body(request.method + " " + request.path + " #" + std::to_string(index), "text/plain");
  });
  Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.connected());
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {get("/status"), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
      {get("/status?x=1"), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nidle"},
      {get("/status"), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nidle"},
      // Not routed: the handler answers, with the request's number.
      {"POST /jobs HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nPOST /jobs #3"},
      {"POST /chunked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\nPOST /chunked #4"},
  };
  // Each reply is read in full before the next request goes out, so a wrong length would spill
  // over into the next case. All cases share one client, which is why a single connection is
  // expected afterwards.
  for (const auto& c : cases) {
    client.send(c.request);
    EXPECT_EQ(client.read(c.reply.size()), c.reply) << c.request;
  }
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_THAT(server.log(), ::testing::ElementsAre("GET /status", "GET /status?x=1", "GET /status",
                                                   "POST /jobs", "POST /chunked"));
  EXPECT_EQ(server.requests()[3].body, "abc");
  // The chunks "ab" and "c" arrive joined, without their size lines.
  EXPECT_EQ(server.requests()[4].body, "abc");
  // Sent as "Host" and looked up as "host": header names match regardless of case.
  EXPECT_EQ(server.requests()[0].header("host"), "lab");
}

TEST(ScriptedHttpServer, CutDroppedAndNonHttpRequestsEndTheConnection) {
  TOLV_ENTER_LAB();
  ScriptedHttpServer server;
  // Ten bytes are announced but three are sent, so the client sees a body cut short by the close.
  server.on("GET", "/cut", {HttpReply{.status = 200, .body = "abc", .announced_length = 10}});
  server.on("GET", "/drop", {HttpReply{.drop_connection = true}});
  {
    Client client("127.0.0.1", server.port());
    client.send(get("/cut"));
    EXPECT_EQ(client.read(1000), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc");
    EXPECT_TRUE(client.ended());
  }
  {
    Client client("127.0.0.1", server.port());
    client.send(get("/drop"));
    EXPECT_EQ(client.read(1000), "");
    EXPECT_TRUE(client.ended());
  }
  {
    // A TLS ClientHello to a plain server.
    Client client("127.0.0.1", server.port());
    // This is a TLS record header (handshake type, version, length 5) followed by five bytes. The
    // length of 10 is passed because the header contains a zero byte.
    client.send(std::string("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_EQ(client.read(1000),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  // Only /cut and /drop are logged; input that does not parse as HTTP gets its 400 without
  // counting as a request.
  EXPECT_EQ(server.log().size(), 2u);
}

TEST(ScriptedHttpServer, AHeldReplyWaitsForItsGate) {
  TOLV_ENTER_LAB();
  ScriptedHttpServer server;
  // The gate is shared between the test and the scripted reply, so opening it here releases the
  // server's held answer.
  auto gate = std::make_shared<Gate>();
  server.on("GET", "/held", {HttpReply{.status = 204, .hold = gate}});
  Client client("127.0.0.1", server.port());
  client.send(get("/held"));
  // The server has the request (a latch, not a sleep) and answers nothing until the gate opens.
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  // This silence means something only because the request is known to have arrived; without the
  // wait above, an empty read could just mean that the server had not seen it yet.
  EXPECT_EQ(client.read(1, 200ms), "");
  gate->open();
  const std::string reply = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(client.read(reply.size()), reply);
}

TEST(ScriptedHttpServer, ServesFromInsideALabHost) {
  TOLV_ENTER_LAB();
  LabNetwork net;
  auto& host = net.add_host("escl-scanner", "10.231.0.71");
  // A fixed port is fine here because it is bound in the host's own namespace, and url() then uses
  // the host's address in place of loopback.
  ScriptedHttpServer server({.port = 8080, .host = &host});
  server.on("GET", "/eSCL/ScannerStatus", {http_body("<status/>", "text/xml")});
  EXPECT_EQ(server.url("/eSCL"), "http://10.231.0.71:8080/eSCL");
  EXPECT_TRUE(host.tcp_listening(8080));
  EXPECT_FALSE(tcp_port_listening(8080));  // not in the client's namespace
  Client client("10.231.0.71", 8080);
  ASSERT_TRUE(client.connected());
  client.send(get("/eSCL/ScannerStatus"));
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 9\r\n\r\n<status/>";
  EXPECT_EQ(client.read(reply.size()), reply);
}

// The certificate a TLS server presents, as openssl s_client prints it.
std::string presented_certificate(const std::string& address, int port) {
  // s_client prints the server's own certificate in PEM form, and the first block is cut out with
  // its markers and final newline, so it can be compared directly with cert_pem. If there is no
  // complete block, the whole output is returned, which fails the comparison and shows why.
  const auto shown = run_command(
      {"openssl", "s_client", "-connect", address + ":" + std::to_string(port), "-servername", "lab"}, {},
      30s);
  const auto begin = shown.output.find("-----BEGIN CERTIFICATE-----");
  const std::string end_marker = "-----END CERTIFICATE-----\n";
  const auto end = shown.output.find(end_marker, begin);
  return begin == std::string::npos || end == std::string::npos
             ? shown.output
             : shown.output.substr(begin, end + end_marker.size() - begin);
}

TEST(TestCertificates, FingerprintMatchesOpensslAndRotationChangesIt) {
  TOLV_ENTER_LAB();
  TempDir dir;
  const struct {
    std::string name;
    CertificateOptions options;
  } cases[] = {
      {"127.0.0.1", {}},
      {"printer.lab", {.key = CertificateKey::rsa_2048, .alt_names = {"10.231.0.5"}}},
      {"expired.lab", {.not_before = -std::chrono::hours(48), .not_after = -std::chrono::hours(24)}}};
  for (const auto& c : cases) {
    const TestCertificate made = make_test_certificate(c.name, c.options);
    const auto [cert, key] = made.write(dir.path(), "made");
    // One openssl run covers fingerprint, subject and expiry: -checkend 0 sets the exit code
    // according to whether the certificate has expired by now.
    const auto printed = run_command({"openssl", "x509", "-in", cert.string(), "-noout", "-fingerprint",
                                      "-sha256", "-subject", "-ext", "subjectAltName", "-checkend", "0"});
    EXPECT_THAT(printed.output, ::testing::HasSubstr("=" + made.fingerprint + "\n")) << c.name;
    EXPECT_THAT(printed.output, ::testing::HasSubstr("CN = " + c.name));
    // -checkend 0 fails exactly for the expired one.
    EXPECT_EQ(printed.exit_code != 0, c.name == "expired.lab") << printed.output;
    // Rotation keeps the name but yields a different certificate, which is what a client that pins
    // fingerprints must notice.
    const TestCertificate rotated = rotate(made, c.options);
    EXPECT_EQ(rotated.name, made.name);
    EXPECT_NE(rotated.fingerprint, made.fingerprint);
  }
  // Every case writes to the same "made" files, so what remains is the last one, expired.lab. It
  // was given no alt_names, so its own name must appear as the DNS entry.
  EXPECT_THAT(
      run_command({"openssl", "x509", "-in", (dir / "made.crt").string(), "-noout", "-ext", "subjectAltName"})
          .output,
      ::testing::HasSubstr("DNS:expired.lab"));
}

TEST(TestCertificates, ServerPresentsTheMadeCertificateThenTheRotatedOne) {
  TOLV_ENTER_LAB();
  const TestCertificate first = make_test_certificate("127.0.0.1");
  ScriptedHttpServer server({.tls = first});
  EXPECT_EQ(server.url("/x").substr(0, 8), "https://");
  EXPECT_EQ(presented_certificate("127.0.0.1", server.port()), first.cert_pem);
  const TestCertificate second = rotate(first);
  // The running server takes the new certificate for later handshakes and keeps its port, so the
  // same address is asked again.
  server.set_certificate(second);
  EXPECT_EQ(presented_certificate("127.0.0.1", server.port()), second.cert_pem);
  // Plain text to a TLS server is a failed handshake, counted (and waited for) by the server.
  Client plain("127.0.0.1", server.port());
  plain.send(get("/"));
  EXPECT_TRUE(server.wait_for_handshake_failures(1, 20s));
  // Neither the two s_client handshakes nor the plain-text attempt delivered an HTTP request.
  EXPECT_TRUE(server.log().empty());
}

TEST(TestCertificates, IppEvePrinterOnAHostPresentsAPlacedCertificate) {
  TOLV_ENTER_LAB();
  if (find_program("ippeveprinter").empty()) {
    GTEST_SKIP() << "ippeveprinter is not installed";
  }
  LabNetwork net;
  auto& host = net.add_host("ipps-printer", "10.231.0.81");
  const TestCertificate placed = make_test_certificate("ipps-printer");
  IppEvePrinterOptions options;
  options.port = 631;
  options.host = &host;
  options.certificate = placed;
  std::string error;
  auto printer = IppEvePrinter::start(host.dir() / "ipp", options, error);
  ASSERT_TRUE(printer) << error;
  EXPECT_EQ(presented_certificate("10.231.0.81", 631), placed.cert_pem) << printer->log();
  const TestCertificate changed = rotate(placed);
  // Unlike the scripted server, the printer is restarted to change its certificate; it must come
  // back on the same host and port for the next check.
  ASSERT_TRUE(printer->restart_with_certificate(changed, error)) << error;
  EXPECT_EQ(presented_certificate("10.231.0.81", 631), changed.cert_pem) << printer->log();
}

template <class T>
T run_on_io(boost::asio::awaitable<T> task) {
  // run() returns once the coroutine has finished and no work is left, so the future is ready and
  // get() does not block. An exception thrown in the task is rethrown there and fails the test.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(VirtualClock, SleepsMoveTheClockWithoutWaiting) {
  VirtualClock clock;
  const auto start = clock.now();
  const auto real_start = std::chrono::steady_clock::now();
  // The clock is passed as a parameter, which the coroutine frame keeps, and not as a capture,
  // which would live in the lambda object.
  run_on_io([](VirtualClock& c) -> boost::asio::awaitable<int> {
    co_await c.sleep(std::chrono::hours(2));
    co_await c.sleep(1500ms);
    co_return 0;
  }(clock));
  // Advancing by hand adds to the time but not to `sleeps`: 2 h + 1500 ms + 500 ms gives the
  // expected 2 h + 2000 ms, while only two sleeps are listed.
  clock.advance(500ms);
  EXPECT_EQ(clock.now() - start, std::chrono::hours(2) + 2000ms);
  EXPECT_EQ(clock.elapsed(), std::chrono::hours(2) + 2000ms);
  EXPECT_THAT(clock.sleeps, ::testing::ElementsAre(std::chrono::hours(2), 1500ms));
  // One minute leaves room for a slow machine and is still far below the two hours slept on the
  // virtual clock.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace tolv_test
