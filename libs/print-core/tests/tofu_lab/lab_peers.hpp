// Peers of the trust and HTTP lab tests: a scripted TCP server inside the private namespace,
// test certificate files, and an openssl s_server on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tolv_test/certificates.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {

// Accepts connections on address:port and runs `script` for each, one after the other.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd)>;

  ScriptedPeer(const std::string& address, int port, Script script) : script_(std::move(script)) {
    listener_ = ::socket(address.find(':') == std::string::npos ? AF_INET : AF_INET6, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bool bound = false;
    if (address.find(':') == std::string::npos) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
      bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    } else {
      sockaddr_in6 local{};
      local.sin6_family = AF_INET6;
      local.sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, address.c_str(), &local.sin6_addr);
      bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    if (!bound || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    }
    thread_ = std::thread([this] { run(); });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int connections() const { return connections_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

 private:
  void run() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) {
        continue;
      }
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
      ++connections_;
      script_(fd);
      ::close(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Reads one HTTP request: the head and a body of its Content-Length.
inline std::string read_http_request(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t body_length = 0;
  std::size_t head_end = std::string::npos;
  for (;;) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      return data;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = data.substr(0, head_end);
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      const auto at = lower.find("content-length:");
      if (at != std::string::npos) {
        body_length = std::stoul(lower.substr(at + 15));
      }
    }
  }
}

inline void write_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

// A subnet on a veth pair of the private namespace whose far end holds no address: a SYN to
// 10.232.0.9 (with a fixed neighbour entry, so no ARP failure) is dropped unanswered and the
// connect runs into its time-out. Call inside the lab.
inline void add_unanswering_subnet() {
  static bool added = false;
  if (added) {
    return;
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ip", "link", "add", "tofu0", "type", "veth", "peer", "name", "tofu1"},
        {"ip", "addr", "add", "10.232.0.1/24", "dev", "tofu0"},
        {"ip", "link", "set", "tofu0", "up"},
        {"ip", "link", "set", "tofu1", "up"},
        {"ip", "neigh", "replace", "10.232.0.9", "lladdr", "02:00:00:00:00:09", "dev", "tofu0", "nud",
         "permanent"}}) {
    const auto done = tolv_test::run_command(argv);
    if (done.exit_code != 0) {
      throw std::runtime_error("cannot set up the unanswering subnet: " + done.output);
    }
  }
  added = true;
}

struct TestCertificate {
  std::string cert;  // paths of the PEM files
  std::string key;
  std::string fingerprint;  // as openssl x509 -fingerprint -sha256 prints it, upper-case pairs
};

// A self-signed certificate from the test support's maker, written to `dir`.
inline TestCertificate make_certificate(const tolv_test::TempDir& dir, const std::string& name,
                                        const std::string& key_type = "ec") {
  const auto made = tolv_test::make_test_certificate(
      name,
      {.key = key_type == "ec" ? tolv_test::CertificateKey::ec_p256 : tolv_test::CertificateKey::rsa_2048});
  const auto [cert, key] = made.write(dir.path(), name);
  return TestCertificate{cert.string(), key.string(), made.fingerprint};
}

// openssl s_server answering HTTP GETs with its status page (-www) on 127.0.0.1:port.
inline tolv_test::PeerProcess start_s_server(const tolv_test::TempDir& dir,
                                             const TestCertificate& certificate, int port,
                                             std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {
      "openssl", "s_server",       "-accept", "127.0.0.1:" + std::to_string(port),
      "-cert",   certificate.cert, "-key",    certificate.key,
      "-www",    "-quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto peer = tolv_test::PeerProcess::start(argv, {}, dir / ("s_server-" + std::to_string(port) + ".log"));
  if (!peer.wait_for_tcp_port(port)) {
    throw std::runtime_error("s_server did not come up: " + peer.log());
  }
  return peer;
}

}  // namespace tolv
