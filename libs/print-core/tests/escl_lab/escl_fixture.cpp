#include "escl_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace escl_lab {
namespace {

using namespace std::chrono_literals;

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 415:
      return "Unsupported Media Type";
    case 425:
      return "Too Early";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One connection, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  // Bytes read, 0 at the end or on error; waits at most `timeout`.
  std::size_t read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    }
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      if (ssl_ != nullptr) {
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
      } else {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
      }
    }
    return true;
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }

 private:
  int fd_;
  SSL* ssl_;
};

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::shared_ptr<SSL_CTX>;

SslCtxPtr make_server_context(const Certificate& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  SslCtxPtr owned(ctx, SslCtxDeleter{});
  BIO* cert_bio = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("fixture certificate could not be loaded");
  return owned;
}

}  // namespace

FixtureReply reply(int status) { return FixtureReply{.status = status}; }
FixtureReply xml_reply(std::string body) {
  return FixtureReply{.status = 200, .headers = {{"Content-Type", "text/xml"}}, .body = std::move(body)};
}
FixtureReply created(std::string location) {
  return FixtureReply{.status = 201, .headers = {{"Location", std::move(location)}}};
}
FixtureReply page(std::string body, std::string content_type) {
  return FixtureReply{
      .status = 200, .headers = {{"Content-Type", std::move(content_type)}}, .body = std::move(body)};
}

Certificate make_self_signed_certificate(const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  in6_addr probe6{};
  in_addr probe4{};
  const bool is_ip =
      inet_pton(AF_INET, name.c_str(), &probe4) == 1 || inet_pton(AF_INET6, name.c_str(), &probe6) == 1;
  const std::string san = (is_ip ? "IP:" : "DNS:") + name;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  auto to_pem = [](auto writer) {
    BIO* bio = BIO_new(BIO_s_mem());
    writer(bio);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
  };
  Certificate out;
  out.cert_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  out.key_pem =
      to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

struct EsclFixture::Impl {
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> workers;
  std::map<std::string, std::deque<FixtureReply>> script;
  std::vector<LoggedRequest> log;
  SslCtxPtr ssl;
  std::size_t handshake_failures = 0;

  FixtureReply next_reply(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = script.find(method + " " + path);
    if (it == script.end() || it->second.empty()) return reply(404);
    FixtureReply r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

  void serve(int fd) {
    SSL* ssl_conn = nullptr;
    SslCtxPtr ctx;
    {
      std::lock_guard lock(mutex);
      ctx = ssl;
    }
    if (ctx) {
      ssl_conn = SSL_new(ctx.get());
      SSL_set_fd(ssl_conn, fd);
      if (SSL_accept(ssl_conn) != 1) {
        std::lock_guard lock(mutex);
        ++handshake_failures;
      }
    }
    Stream stream(fd, ssl_conn);
    if (ssl_conn != nullptr && !SSL_is_init_finished(ssl_conn)) return;
    std::string buffer;
    char chunk[16384];
    while (!stopping) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n = stream.read(chunk, sizeof chunk, 10s);
        if (n == 0 || stopping) return;
        buffer.append(chunk, n);
        if (buffer.size() > (1 << 20)) return;
      }
      LoggedRequest request;
      std::istringstream head(buffer.substr(0, head_end));
      std::string line;
      std::getline(head, line);
      std::istringstream request_line(line);
      request_line >> request.method >> request.target;
      std::size_t content_length = 0;
      bool chunked = false;
      bool close_after = false;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        const std::string lname = lower(name);
        if (lname == "content-length") content_length = std::stoul(value);
        if (lname == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        if (lname == "connection" && lower(value) == "close") close_after = true;
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      buffer.erase(0, head_end + 4);
      auto fill = [&](std::size_t want) {
        while (buffer.size() < want) {
          const std::size_t n = stream.read(chunk, sizeof chunk, 10s);
          if (n == 0) return false;
          buffer.append(chunk, n);
        }
        return true;
      };
      if (chunked) {
        for (;;) {
          std::size_t eol;
          while ((eol = buffer.find("\r\n")) == std::string::npos) {
            if (!fill(buffer.size() + 1)) return;
          }
          const std::size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
          buffer.erase(0, eol + 2);
          if (!fill(size + 2)) return;
          request.body.append(buffer, 0, size);
          buffer.erase(0, size + 2);
          if (size == 0) break;
        }
      } else {
        if (!fill(content_length)) return;
        request.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);
      }
      const std::string path = request.target.substr(0, request.target.find('?'));
      const std::string method = request.method;
      {
        std::lock_guard lock(mutex);
        log.push_back(request);
      }
      FixtureReply r = next_reply(method, path);
      if (r.delay > 0ms) std::this_thread::sleep_for(r.delay);
      if (r.drop_connection) return;
      const std::uint64_t length = r.generated_body_size.value_or(r.body.size());
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_of(r.status) + "\r\n";
      for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
      out += "Content-Length: " + std::to_string(length) + "\r\n";
      out += close_after ? "Connection: close\r\n\r\n" : "\r\n";
      if (!stream.write(out)) return;
      if (r.generated_body_size) {
        const std::string block(1 << 16, 'x');
        for (std::uint64_t left = length; left > 0;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
          if (stopping || !stream.write(block.data(), n)) return;
          left -= n;
        }
      } else if (!stream.write(r.body)) {
        return;
      }
      if (close_after) return;
    }
  }
};

EsclFixture::EsclFixture(Options options)
    : impl_(std::make_unique<Impl>()), tls_(options.tls.has_value()), host_(options.host) {
  if (options.tls) impl_->ssl = make_server_context(*options.tls);
  const bool v6 = options.host.find(':') != std::string::npos;
  impl_->listen_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(options.port);
    inet_pton(AF_INET6, options.host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(options.port);
    inet_pton(AF_INET, options.host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error(std::string("fixture cannot listen: ") + std::strerror(errno));
  }
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  Impl* impl = impl_.get();
  impl_->acceptor = std::thread([impl] {
    while (!impl->stopping) {
      pollfd p{impl->listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(impl->mutex);
      impl->workers.emplace_back([impl, fd] { impl->serve(fd); });
    }
  });
}

EsclFixture::~EsclFixture() {
  impl_->stopping = true;
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& worker : workers) worker.join();
}

void EsclFixture::on(const std::string& method, const std::string& path, std::vector<FixtureReply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->script[method + " " + path].assign(replies.begin(), replies.end());
}

void EsclFixture::set_certificate(const Certificate& certificate) {
  SslCtxPtr ctx = make_server_context(certificate);
  std::lock_guard lock(impl_->mutex);
  impl_->ssl = std::move(ctx);
}

std::vector<LoggedRequest> EsclFixture::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<std::string> EsclFixture::log() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
  return out;
}

std::size_t EsclFixture::handshake_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshake_failures;
}

std::string EsclFixture::base_url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/eSCL";
}

std::filesystem::path escl_data_dir() { return std::filesystem::path(TOLV_TEST_DATA_DIR) / "escl"; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace escl_lab
