// The pinning TLS client against openssl s_server on loopback, inside the private lab.
#include <gtest/gtest.h>

#include <thread>

#include "lab_peers.hpp"
#include "print_core/net/http_client.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/fingerprint_fetch.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_core/tofu/verifiers.hpp"
#include "print_core/util/files.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr int kTlsPort = 8443;
const std::string kUrl = "https://127.0.0.1:8443/";

class TlsPinningLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    runtime_.emplace();
    store_ = *tofu_store_new(dir_.path() / "data");
  }

  Result<HttpResponse, HttpError> get(const std::string& url, std::optional<TlsClientConfig> tls) {
    HttpClientOptions options;
    options.connect_timeout = 3s;
    options.request_timeout = 5s;
    options.tls = std::move(tls);
    options.resolver = std::make_shared<GuardedResolver>();
    HttpClient client(std::move(options));
    HttpRequest request;
    request.url = *Url::parse(url);
    return runtime_->block_on(client.fetch(std::move(request), 1 << 20));
  }

  // A fetch of kUrl through the pinning configuration on the test's store.
  Result<HttpResponse, HttpError> fetch_pinning(std::chrono::milliseconds connect,
                                                std::chrono::milliseconds whole) {
    HttpClientOptions options;
    options.connect_timeout = connect;
    options.request_timeout = whole;
    options.tls = build_tofu_tls_config(kTlsPort, store_, false);
    options.resolver = std::make_shared<GuardedResolver>();
    HttpClient client(std::move(options));
    HttpRequest request;
    request.url = *Url::parse(kUrl);
    return runtime_->block_on(client.fetch(std::move(request), 1 << 20));
  }

  // Another process takes the store's lock for that many seconds; nullopt when it did not
  // come to hold it.
  std::optional<tolv_test::PeerProcess> hold_lock_elsewhere(const std::string& seconds) {
    const std::string lock = store_->lock_path().string();
    std::optional<tolv_test::PeerProcess> holder =
        tolv_test::PeerProcess::start({"flock", "-x", lock, "sleep", seconds}, {}, dir_ / "flock.log");
    for (int i = 0;
         i < 500 && FileLock::acquire(lock, LockMode::Shared, true, std::chrono::steady_clock::now()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (FileLock::acquire(lock, LockMode::Shared, true, std::chrono::steady_clock::now()))
      return std::nullopt;
    return holder;
  }

  // Waits (up to 5 s) until the store's turn has that many free permits and queued tasks.
  bool turn_state_reached(std::size_t available, std::size_t waiting) const {
    for (int i = 0; i < 500; ++i) {
      if (store_->work_turn().available() == available && store_->work_turn().waiting() == waiting)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string store_text() const { return tolv_test::read_file(dir_.path() / "data" / "known_devices.json"); }

  tolv_test::TempDir dir_{"tofu-tls-lab"};
  std::optional<Runtime> runtime_;
  std::optional<TofuStore> store_;
};

TEST_F(TlsPinningLab, FirstContactPinsTheCertificateInTheExactFileForm) {
  const auto certificate = make_certificate(dir_, "printer");
  auto server = start_s_server(dir_, certificate, kTlsPort);

  const auto response = get(kUrl, build_tofu_tls_config(kTlsPort, store_, false));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->head.status, 200u);

  const auto pins = store_->list_pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].sha256_fingerprint, certificate.fingerprint);
  const std::string& at = pins[0].first_seen_at;
  EXPECT_EQ(store_text(),
            "{\n  \"127.0.0.1:8443\": {\n    \"authority\": \"127.0.0.1:8443\",\n"
            "    \"sha256_fingerprint\": \"" +
                certificate.fingerprint +
                "\",\n"
                "    \"first_seen_at\": \"" +
                at + "\",\n    \"last_seen_at\": \"" + at +
                "\",\n"
                "    \"trusted\": true\n  }\n}");

  // The second contact matches the pin and changes nothing.
  const std::string before = store_text();
  ASSERT_TRUE(get(kUrl, build_tofu_tls_config(kTlsPort, store_, false)));
  EXPECT_EQ(store_text(), before);
}

TEST_F(TlsPinningLab, ASwappedCertificateIsRefusedWithTheMismatchText) {
  const auto first = make_certificate(dir_, "first");
  const auto second = make_certificate(dir_, "second");
  {
    auto server = start_s_server(dir_, first, kTlsPort);
    ASSERT_TRUE(get(kUrl, build_tofu_tls_config(kTlsPort, store_, false)));
  }
  auto server = start_s_server(dir_, second, kTlsPort);
  const std::string mismatch = "TLS certificate mismatch on 127.0.0.1:8443: observed " + second.fingerprint +
                               " (expected " + first.fingerprint + ")";
  for (const bool verify_only : {false, true}) {
    const auto response = get(kUrl, build_tofu_tls_config(kTlsPort, store_, verify_only));
    ASSERT_FALSE(response);
    const HttpError& error = response.error();
    EXPECT_EQ(error.stage, HttpStage::Connect);  // no request was sent
    EXPECT_TRUE(is_trust_failure(error));
    EXPECT_FALSE(is_plain_connect_failure(error));
    EXPECT_NE(error_chain_text(error).find(mismatch), std::string::npos) << error_chain_text(error);
  }
  EXPECT_EQ(store_->list_pins().at(0).sha256_fingerprint, first.fingerprint);

  // After the accept command stores the new fingerprint the next handshake succeeds.
  ASSERT_TRUE(store_->set_trusted_pin("127.0.0.1:8443", second.fingerprint));
  EXPECT_TRUE(get(kUrl, build_tofu_tls_config(kTlsPort, store_, false)));
}

TEST_F(TlsPinningLab, VerifyOnlyStoresNothingAndAStorelessClientFailsClosed) {
  const auto certificate = make_certificate(dir_, "probe", "rsa");
  auto server = start_s_server(dir_, certificate, kTlsPort);
  ASSERT_TRUE(get(kUrl, build_tofu_tls_config(kTlsPort, store_, true)));
  EXPECT_TRUE(store_->list_pins().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "known_devices.json"));

  // No store given and none registered in this process.
  const auto closed = get(kUrl, build_tofu_tls_config(kTlsPort, std::nullopt, false));
  ASSERT_FALSE(closed);
  EXPECT_NE(error_chain_text(closed.error())
                .find("TOFU trust store unavailable (fail-closed): no pin store registered"),
            std::string::npos);
  // And https without any TLS configuration is refused before connecting.
  const auto unconfigured = get(kUrl, std::nullopt);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().stage, HttpStage::Setup);
  EXPECT_EQ(server.running(), true);
}

TEST_F(TlsPinningLab, TheFetchedFingerprintIsWhatOpensslPrints) {
  const auto certificate = make_certificate(dir_, "fetch");
  auto server = start_s_server(dir_, certificate, kTlsPort);
  const auto fetched = runtime_->block_on(fetch_peer_fingerprint(" [127.0.0.1] ", kTlsPort, 3s));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, certificate.fingerprint);
  EXPECT_TRUE(store_->list_pins().empty());  // the fetch never writes
  EXPECT_FALSE(runtime_->block_on(fetch_peer_fingerprint("127.0.0.1", 0, 3s)).has_value());
  EXPECT_FALSE(runtime_->block_on(fetch_peer_fingerprint("169.254.169.254", kTlsPort, 3s)).has_value());
}

TEST_F(TlsPinningLab, AnIpv6ServerIsPinnedUnderItsBracketedAuthority) {
  static bool added = false;
  if (!added) {
    tolv_test::add_lab_address("fd12::5/64");
    added = true;
  }
  const auto certificate = make_certificate(dir_, "v6");
  std::vector<std::string> argv = {"openssl",        "s_server", "-accept",       "[fd12::5]:8443", "-cert",
                                   certificate.cert, "-key",     certificate.key, "-www",           "-quiet"};
  auto server = tolv_test::PeerProcess::start(argv, {}, dir_ / "s_server-v6.log");
  ASSERT_TRUE(server.wait_for_tcp_port(kTlsPort, "fd12::5")) << server.log();

  EXPECT_EQ(runtime_->block_on(fetch_peer_fingerprint("[fd12::5]", kTlsPort, 3s)), certificate.fingerprint);
  const auto response = get("https://[fd12::5]:8443/", build_tofu_tls_config(kTlsPort, store_, false));
  ASSERT_TRUE(response) << response.error().text();
  const auto pins = store_->list_pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].authority, "[fd12::5]:8443");
  EXPECT_EQ(pins[0].sha256_fingerprint, certificate.fingerprint);
}

TEST_F(TlsPinningLab, AServerThatNeverAnswersTheHandshakeYieldsNothingAtTheLimit) {
  ScriptedPeer silent("127.0.0.1", 8450, [](int fd) {
    char buffer[512];
    pollfd waiting{fd, POLLIN, 0};
    ::poll(&waiting, 1, 3000);
    (void)::recv(fd, buffer, sizeof buffer, 0);
    ::poll(&waiting, 1, 3000);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime_->block_on(fetch_peer_fingerprint("127.0.0.1", 8450, 800ms)).has_value());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 750ms);
  EXPECT_LT(took, 2500ms);
}

TEST_F(TlsPinningLab, TlsTwelveWithoutASignedKeyExchangeIsRefused) {
  const auto certificate = make_certificate(dir_, "rsa-kx", "rsa");
  auto server =
      start_s_server(dir_, certificate, kTlsPort, {"-tls1_2", "-cipher", "AES128-SHA:AES256-GCM-SHA384"});
  const auto response = get(kUrl, build_tofu_tls_config(kTlsPort, store_, false));
  ASSERT_FALSE(response);
  EXPECT_TRUE(is_trust_failure(response.error()));
  EXPECT_TRUE(store_->list_pins().empty());
}

// An old device that speaks only TLS 1.0 answers the ClientHello with a TLS 1.0 ServerHello.
// That is TLS: refusing it is a trust failure, never the plain-HTTP reply that lets a probe
// move on to another endpoint.
TEST_F(TlsPinningLab, AServerHelloOfTlsTenIsATrustFailureNotAPlainPort) {
  ScriptedPeer old_tls("127.0.0.1", 8453, [](int fd) {
    char buffer[2048];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    std::string hello("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x01", 11);
    hello += std::string(32, '\x11');             // server random
    hello += std::string("\x00\xc0\x14\x00", 4);  // no session id, ECDHE-RSA-AES256-SHA, no compression
    write_all(fd, hello);
    (void)::recv(fd, buffer, sizeof buffer, 0);
  });
  const auto response = get("https://127.0.0.1:8453/", build_tofu_tls_config(8453, store_, true));
  ASSERT_FALSE(response);
  EXPECT_TRUE(is_trust_failure(response.error())) << error_chain_text(response.error());
  EXPECT_FALSE(error_chain_has_io_kind(response.error())) << error_chain_text(response.error());
  EXPECT_FALSE(is_plain_connect_failure(response.error()));
  EXPECT_TRUE(store_->list_pins().empty());
}

TEST_F(TlsPinningLab, PlainHttpOnTheTlsPortIsNotTlsAndADroppedHandshakeIsIo) {
  // A plain HTTP server answers the ClientHello as a bad request.
  ScriptedPeer plain("127.0.0.1", 8451, [](int fd) {
    char buffer[2048];
    (void)::recv(fd, buffer, sizeof buffer, 0);
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const auto not_tls = get("https://127.0.0.1:8451/", build_tofu_tls_config(8451, store_, true));
  ASSERT_FALSE(not_tls);
  EXPECT_TRUE(error_chain_has_io_kind(not_tls.error())) << error_chain_text(not_tls.error());
  EXPECT_TRUE(is_trust_failure(not_tls.error()));

  ScriptedPeer dropping("127.0.0.1", 8452, [](int fd) {
    char buffer[16];
    (void)::recv(fd, buffer, sizeof buffer, 0);  // part of the ClientHello, then hang up
  });
  const auto dropped = get("https://127.0.0.1:8452/", build_tofu_tls_config(8452, store_, false));
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(is_trust_failure(dropped.error())) << error_chain_text(dropped.error());
  EXPECT_TRUE(is_plain_connect_failure(dropped.error()));
  EXPECT_FALSE(error_chain_has_io_kind(dropped.error()));
  EXPECT_TRUE(store_->list_pins().empty());
}

// Another process holds the store's lock: the HTTPS connection fails closed once its own
// connect limit is spent, and a plain exchange on the same (single) I/O thread is not held up.
TEST_F(TlsPinningLab, AStoreLockedElsewhereCostsAConnectionAtMostItsDeadline) {
  runtime_.reset();
  runtime_.emplace(RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
  const auto certificate = make_certificate(dir_, "printer");
  auto server = start_s_server(dir_, certificate, kTlsPort);
  ScriptedPeer plain("127.0.0.1", 8631, [](int fd) {
    (void)read_http_request(fd);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  auto holder = hold_lock_elsewhere("8");
  ASSERT_TRUE(holder);

  std::optional<Result<HttpResponse, HttpError>> pinned;
  std::chrono::steady_clock::duration pinned_took{};
  std::thread tls_caller([&] {
    const auto start = std::chrono::steady_clock::now();
    pinned = fetch_pinning(1s, 1500ms);
    pinned_took = std::chrono::steady_clock::now() - start;
  });
  // The TLS connection waits for the lock by now: it holds the store's turn.
  EXPECT_TRUE(turn_state_reached(0, 0));
  const auto plain_start = std::chrono::steady_clock::now();
  const auto answered = get("http://127.0.0.1:8631/", std::nullopt);
  const auto plain_took = std::chrono::steady_clock::now() - plain_start;
  tls_caller.join();

  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->body, "ok");
  EXPECT_LT(plain_took, 700ms);
  ASSERT_TRUE(pinned.has_value());
  ASSERT_FALSE(*pinned);
  EXPECT_NE(pinned->error().text().find(
                "TOFU trust store unavailable (fail-closed): timed out waiting for the file lock"),
            std::string::npos)
      << pinned->error().text();
  EXPECT_TRUE(is_trust_failure(pinned->error()));
  EXPECT_GE(pinned_took, 900ms);
  EXPECT_LT(pinned_took, 2500ms);
  EXPECT_TRUE(store_->list_pins().empty());
}

// Connections wait for their turn at a store locked elsewhere without holding a blocking
// thread each: ones with short limits end at their own deadline instead of queueing behind
// longer ones on a small pool.
TEST_F(TlsPinningLab, ShortConnectionsDoNotQueueBehindLongOnesAtALockedStore) {
  runtime_.reset();
  runtime_.emplace(RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  const auto certificate = make_certificate(dir_, "printer");
  auto server = start_s_server(dir_, certificate, kTlsPort);
  auto holder = hold_lock_elsewhere("5");
  ASSERT_TRUE(holder);

  struct Call {
    std::chrono::milliseconds connect;
    std::optional<Result<HttpResponse, HttpError>> outcome;
    std::chrono::steady_clock::duration took{};
  };
  std::vector<Call> calls;
  for (int i = 0; i < 4; ++i) calls.push_back({3500ms, std::nullopt, {}});
  for (int i = 0; i < 3; ++i) calls.push_back({800ms, std::nullopt, {}});
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The long ones are waiting by then: one holds the store's turn, three queue for it.
    if (i == 4) {
      EXPECT_TRUE(turn_state_reached(0, 3));  // (no ASSERT: the callers started must be joined)
    }
    callers.emplace_back([this, &call = calls[i]] {
      const auto start = std::chrono::steady_clock::now();
      call.outcome = fetch_pinning(call.connect, call.connect + 500ms);
      call.took = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto& caller : callers) caller.join();
  for (const Call& call : calls) {
    ASSERT_TRUE(call.outcome.has_value());
    ASSERT_FALSE(*call.outcome);
    EXPECT_NE(call.outcome->error().text().find("timed out waiting for the file lock"), std::string::npos)
        << call.outcome->error().text();
    EXPECT_GE(call.took, call.connect - 100ms);
    EXPECT_LT(call.took, call.connect + 700ms) << "connect limit " << call.connect.count() << " ms";
  }
  EXPECT_TRUE(store_->list_pins().empty());
}

}  // namespace
}  // namespace tolv
