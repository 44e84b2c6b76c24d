/*
 * Runs a scripted HTTP/1.1 server, plain or TLS, inside the test process. One acceptor thread
 * polls the listening socket and gives each connection a worker thread, which parses a request,
 * logs it, picks a reply, writes it, and repeats while the connection is kept. A reply comes from
 * the script for the method and path, else from the handler, else it is a 404. Script, handler,
 * log, counters, TLS context and open descriptors are shared under one mutex, and one condition
 * variable announces new requests and failed handshakes. Shutdown has a fixed order: stop flag,
 * acceptor, open sockets, workers.
 */
#include "tolv_test/http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tolv_test/lab_network.hpp"

namespace tolv_test {
using namespace std::chrono_literals;

namespace {

// A status outside the table still gives a well-formed status line: 418 becomes "HTTP/1.1 418
// Scripted".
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
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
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
      return "Scripted";
  }
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F can be in a signed char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using SslCtx = std::shared_ptr<SSL_CTX>;

// Loads certificate and key from PEM text in memory and throws if either cannot be read or used,
// so a caller never gets a half-filled context.
SslCtx make_server_context(const TestCertificate& certificate) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (raw == nullptr) throw std::runtime_error("scripted server: SSL_CTX_new failed");
  // Owned from here on, so the throw below frees it. Shared ownership lets a running connection
  // keep its context after set_certificate() has replaced it.
  SslCtx ctx(raw, [](SSL_CTX* c) { SSL_CTX_free(c); });
  BIO* cert_bio = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // The context takes its own references, so both objects are freed below on success and on
  // failure; OpenSSL's free functions accept null.
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(raw, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(raw, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("scripted server: the certificate could not be loaded");
  return ctx;
}

// One connection, plain or TLS; reads wait in short slices so that a stopping server is seen.
class Stream {
 public:
  // Takes over `ssl` and frees it, but only borrows `fd`, which the worker closes after serve()
  // has returned.
  Stream(int fd, SSL* ssl, const std::atomic<bool>& stopping) : fd_(fd), ssl_(ssl), stopping_(stopping) {}
  ~Stream() {
    if (ssl_ != nullptr) {
      // Sends the TLS close notice, which needs the descriptor to be still open and its write side
      // not yet shut down.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes read; 0 at the end, on error, when stopping or after `idle` without data.
  std::size_t read(char* buffer, std::size_t size, std::chrono::milliseconds idle = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + idle;
    // Bytes that OpenSSL has already decrypted no longer show up in poll(), so waiting on the
    // socket while SSL_pending() is nonzero could stall with data at hand.
    while (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      if (stopping_ || std::chrono::steady_clock::now() > deadline) return 0;
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms slice bounds how late a stop is noticed; a timeout or EINTR just goes round
      // again.
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) return 0;
      if (ready > 0) break;
    }
    if (ssl_ != nullptr) {
      // The socket may hold only part of a TLS record, so this call can still block; the receive
      // timeout that serve() sets on TLS sockets limits each such wait.
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // Loops because a send may take only part of the data. False means stopping or a failed send,
  // and some bytes may have gone out by then.
  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      if (stopping_) return false;
      std::size_t sent = 0;
      if (ssl_ != nullptr) {
        // The 1 MiB cap keeps the length within int and brings the loop back to the stop flag
        // between pieces.
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n <= 0) return false;
        sent = static_cast<std::size_t>(n);
      } else {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent = static_cast<std::size_t>(n);
      }
      data += sent;
      size -= sent;
    }
    return true;
  }
  bool write(const std::string& s) { return write(s.data(), s.size()); }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
};

// Binds and listens in the calling thread's network namespace.
int listen_on(const std::string& address, std::uint16_t port, std::string& error) {
  // A colon appears in IPv6 literals and not in IPv4 ones, so it is enough to choose the family.
  const bool v6 = address.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // Lets a fixed port be bound again while connections of an earlier server are still in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool parsed = false;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    parsed = inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    parsed = inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
    length = sizeof *a;
  }
  if (!parsed || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 256) != 0) {
    // Read errno before close() can overwrite it. inet_pton() does not set errno for malformed
    // text, hence the fixed message.
    error = parsed ? std::strerror(errno) : "not an address";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel for the port, since binding to port 0 makes the kernel choose one.
std::uint16_t bound_port(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void Gate::open() {
  {
    // Setting the flag under the mutex means a waiter cannot check it, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// True once the gate is open, even if the server is stopping too; false if `stopping` says so
// first. An empty function means waiting for the gate alone. `stopping` runs with the gate's mutex
// held, so it must not call back into the same gate.
bool Gate::wait(const std::function<bool()>& stopping) const {
  std::unique_lock lock(mutex_);
  while (!open_) {
    if (stopping && stopping()) return false;
    // Nobody signals this condition variable when a server stops, so the wait ends every 50 ms to
    // ask again.
    changed_.wait_for(lock, 50ms);
  }
  return true;
}

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string; has_header() tells them apart.
std::string HttpRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return {};
}

bool HttpRequest::has_header(const std::string& name) const {
  const std::string wanted = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

HttpReply http_status(int status) { return HttpReply{.status = status}; }

HttpReply http_body(std::string body, std::string content_type) {
  return HttpReply{
      .status = 200, .headers = {{"Content-Type", std::move(content_type)}}, .body = std::move(body)};
}

// State shared by the acceptor, the workers and the test's threads. `options` and `listen_fd` are
// set before the acceptor starts and are then read without the mutex; `stopping` is atomic for the
// same lock-free use.
struct ScriptedHttpServer::Impl {
  HttpServerOptions options;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  // Notified after a request is logged and after a handshake fails; waiters check their own count
  // under `mutex`.
  mutable std::condition_variable seen;
  std::vector<std::thread> workers;
  // Descriptors whose workers are still running, kept so that the destructor can shut them down
  // and unblock those workers.
  std::set<int> open_fds;
  // Keyed by method, space and path without the query, such as "GET /jobs".
  std::map<std::string, std::deque<HttpReply>> script;
  Handler handler;
  std::vector<HttpRequest> log;
  SslCtx ssl;
  std::size_t handshake_failures = 0;
  std::size_t connections = 0;

  // Hands out replies in order and repeats the last: a script of 503, 200 answers 503, 200, 200
  // and so on. No entry or an empty list gives nullopt, which sends the request on to the handler.
  // It locks `mutex` itself, so the caller must not hold it.
  std::optional<HttpReply> scripted(const HttpRequest& request) {
    std::lock_guard lock(mutex);
    auto it = script.find(request.method + " " + request.path);
    if (it == script.end() || it->second.empty()) return std::nullopt;
    HttpReply r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

  // Waits in slices so that a stopping server is not held up.
  void pause(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      // The last slice is cut to the time left: a 50 ms pause sleeps about 20, 20 and 10 ms.
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(20ms, until - std::chrono::steady_clock::now()));
    }
  }

  // Handles one connection from handshake to last reply, one request at a time. Each return ends
  // the connection, as the worker then closes `fd`.
  void serve(int fd, std::size_t connection) {
    SslCtx ctx;
    {
      std::lock_guard lock(mutex);
      // The copy fixes the certificate for this connection and keeps the context alive if it is
      // replaced meanwhile.
      ctx = ssl;
    }
    SSL* ssl_conn = nullptr;
    if (ctx) {
      // A client that connects and never speaks must not hold the handshake forever.
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ssl_conn = SSL_new(ctx.get());
      SSL_set_fd(ssl_conn, fd);
      if (SSL_accept(ssl_conn) != 1) {
        {
          std::lock_guard lock(mutex);
          ++handshake_failures;
        }
        seen.notify_all();
        SSL_free(ssl_conn);
        return;
      }
    }
    // From here the stream frees `ssl_conn` on every return path.
    Stream stream(fd, ssl_conn, stopping);
    // Outlives a single request: bytes read beyond one request stay here and begin the next, so
    // pipelined requests are not lost.
    std::string buffer;
    char chunk[16384];
    while (!stopping) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n = stream.read(chunk, sizeof chunk);
        if (n == 0) return;
        buffer.append(chunk, n);
        // Like any plain HTTP server: what does not start like HTTP (a TLS ClientHello) gets 400.
        if (!ctx && options.refuse_non_http && (buffer[0] < 'A' || buffer[0] > 'Z')) {
          // A TLS handshake record starts with byte 0x16, below 'A', so the first byte is enough
          // to decide. A lower-case method is refused as well.
          stream.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          ::shutdown(fd, SHUT_WR);
          return;
        }
        // Bounds the memory spent on a head that does not end; the connection closes without a
        // reply.
        if (buffer.size() > (1 << 20)) return;
      }
      HttpRequest request;
      request.connection = connection;
      std::istringstream head(buffer.substr(0, head_end));
      std::string line;
      std::getline(head, line);
      std::istringstream request_line(line);
      request_line >> request.method >> request.target;
      // For "/jobs?limit=5" the path is "/jobs"; without a '?' find() gives npos and substr()
      // takes the whole target.
      request.path = request.target.substr(0, request.target.find('?'));
      std::size_t content_length = 0;
      bool chunked = false;
      bool client_closes = false;
      while (std::getline(head, line)) {
        // getline() splits at '\n' and leaves the '\r', except on the last header, whose line end
        // was cut off with the blank line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, find_first_not_of() gives npos and the whole value is
        // erased.
        value.erase(0, value.find_first_not_of(" \t"));
        const std::string lname = lower(name);
        if (lname == "content-length") content_length = std::stoul(value);
        if (lname == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
        if (lname == "connection" && lower(value) == "close") client_closes = true;
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      buffer.erase(0, head_end + 4);
      // Reads until the buffer holds at least `want` bytes, possibly more. False means the stream
      // ended, failed, went idle or is stopping.
      auto fill = [&](std::size_t want) {
        while (buffer.size() < want) {
          const std::size_t n = stream.read(chunk, sizeof chunk);
          if (n == 0) return false;
          buffer.append(chunk, n);
        }
        return true;
      };
      // Chunked encoding takes precedence; a Content-Length sent along with it is not used.
      if (chunked) {
        for (;;) {
          std::size_t eol;
          while ((eol = buffer.find("\r\n")) == std::string::npos) {
            // Asking for one byte more than is there forces a single further read before the next
            // search.
            if (!fill(buffer.size() + 1)) return;
          }
          // The size is hexadecimal and parsing stops at the first other character, so an
          // extension after ';' is ignored. "1A" means 26: 28 bytes are awaited, 26 go to the body
          // and all 28 leave the buffer with their CRLF.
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
      std::size_t index = 0;
      Handler answer_with;
      {
        std::lock_guard lock(mutex);
        // Taken under the same lock as the push, so `index` is this request's position in the log
        // across all connections. Logging comes before the reply, so a test can wait for a request
        // whose reply is still held.
        index = log.size();
        log.push_back(request);
        answer_with = handler;
      }
      seen.notify_all();
      // Called after the lock is released, since scripted() takes it again. The handler also runs
      // unlocked, so it may use the server's own methods and may run on several workers at once.
      std::optional<HttpReply> chosen = scripted(request);
      if (!chosen && answer_with) chosen = answer_with(request, index);
      HttpReply r = chosen ? std::move(*chosen) : http_status(404);
      // The wait fails only when the server stops. The delay, if there is one, begins after the
      // gate has opened.
      if (r.hold && !r.hold->wait([this] { return stopping.load(); })) return;
      if (r.delay > 0ms) pause(r.delay);
      // The client sees the connection end without a byte of reply, although its request is in the
      // log.
      if (r.drop_connection || stopping) {
        ::shutdown(fd, SHUT_WR);
        return;
      }
      // A generated size takes precedence over the body's own size, and an announced length may
      // differ from both.
      const std::uint64_t length = r.generated_body_size.value_or(r.body.size());
      const std::uint64_t announced = r.announced_length.value_or(length);
      // If 100 bytes are announced and 40 sent, the client cannot tell where the next reply would
      // begin, so the connection has to close.
      const bool close_after = r.close || !options.keep_alive || client_closes || announced != length;
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_of(r.status) + "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : r.headers) {
        out += name + ": " + value + "\r\n";
        // A Content-Length among the reply's own headers goes out as given and suppresses the
        // computed one.
        has_length = has_length || lower(name) == "content-length";
      }
      if (!has_length) out += "Content-Length: " + std::to_string(announced) + "\r\n";
      out += close_after ? "Connection: close\r\n\r\n" : "\r\n";
      if (!stream.write(out)) return;
      if (r.generated_body_size) {
        // One 64 KiB block is sent repeatedly, so a huge body needs no memory of its size: 100000
        // bytes go out as 65536 and 34464.
        const std::string block(1 << 16, 'x');
        for (std::uint64_t left = length; left > 0;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
          if (!stream.write(block.data(), n)) return;
          left -= n;
        }
      } else if (!stream.write(r.body)) {
        return;
      }
      if (close_after) {
        // For TLS the write side stays open here, because the stream's destructor still has to
        // send its close notice.
        if (ssl_conn == nullptr) ::shutdown(fd, SHUT_WR);
        return;
      }
    }
  }

  void accept_loop() {
    // Writes to a client that went away must fail with EPIPE here, not raise SIGPIPE in the
    // test process (TLS writes cannot ask for MSG_NOSIGNAL). The workers inherit the mask.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      // A timeout, an interruption or an error returns to the stop check, so the acceptor can be
      // joined within about 100 ms.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Numbers start at 0 in order of acceptance and are given before the handshake, so failed
      // handshakes count as connections too.
      const std::size_t connection = connections++;
      open_fds.insert(fd);
      workers.emplace_back([this, fd, connection] {
        serve(fd, connection);
        {
          // The descriptor leaves the set before it is closed. The other way round, its number
          // could be reused and the destructor would shut down a stranger's socket.
          std::lock_guard done(mutex);
          open_fds.erase(fd);
        }
        ::close(fd);
      });
    }
  }
};

// Throws if the certificate, the network namespace or the listening socket fails. The acceptor
// starts last, because a throwing constructor skips the destructor that would join it.
ScriptedHttpServer::ScriptedHttpServer(HttpServerOptions options)
    : impl_(std::make_unique<Impl>()), tls_(options.tls.has_value()) {
  // With a lab host, the loopback default is replaced by the host's own address; another address
  // given by the test is kept.
  if (options.host != nullptr && options.address == "127.0.0.1") {
    options.address = options.host->address();
  }
  address_ = options.address;
  if (options.tls) impl_->ssl = make_server_context(*options.tls);
  std::string error;
  if (options.host != nullptr) {
    // The listening socket belongs to the namespace it was made in: make it on a thread that
    // joined the host's network, and serve from this process's threads as usual.
    const int net_fd = options.host->place().net_fd;
    std::thread inside([&] {
      if (setns(net_fd, CLONE_NEWNET) != 0) {
        error = std::string("cannot join the host's network: ") + std::strerror(errno);
        return;
      }
      impl_->listen_fd = listen_on(options.address, options.port, error);
    });
    // The join makes `listen_fd` and `error` safe to read. Only the short-lived thread changed its
    // namespace; the calling thread stays where it was.
    inside.join();
  } else {
    impl_->listen_fd = listen_on(options.address, options.port, error);
  }
  // Also covers a failed setns(), which leaves the descriptor at its initial -1.
  if (impl_->listen_fd < 0) {
    throw std::runtime_error("scripted server cannot listen on " + options.address + ":" +
                             std::to_string(options.port) + ": " + error);
  }
  port_ = bound_port(impl_->listen_fd);
  impl_->options = std::move(options);
  // The plain pointer stays valid because the destructor joins the acceptor before `impl_` is
  // destroyed.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  impl_->stopping = true;
  // Once the acceptor has ended, no descriptor or worker can be added, so the listening socket can
  // be closed and the lists below are final.
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // Wakes workers blocked in a handshake or a write to a client that stopped reading.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  // Joined without the mutex: each worker takes it to remove its descriptor, so joining under the
  // lock would deadlock.
  for (auto& worker : workers) worker.join();
}

// Replaces what was left of an earlier script for the same key. `path` must not carry a query, as
// lookups use the path without it.
void ScriptedHttpServer::on(const std::string& method, const std::string& path,
                            std::vector<HttpReply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->script[method + " " + path].assign(replies.begin(), replies.end());
}

// Applies to requests logged from now on; one already being answered keeps the handler it copied.
void ScriptedHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void ScriptedHttpServer::set_certificate(const TestCertificate& certificate) {
  // Built before the lock is taken, so a bad certificate throws while the old one stays in use.
  // Connections that have already picked up their context are not affected.
  SslCtx ctx = make_server_context(certificate);
  std::lock_guard lock(impl_->mutex);
  impl_->ssl = std::move(ctx);
}

// Returns a copy, so the caller can inspect it while workers go on logging.
std::vector<HttpRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<std::string> ScriptedHttpServer::log() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
  return out;
}

std::size_t ScriptedHttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t ScriptedHttpServer::handshake_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshake_failures;
}

// `count` is the total since the server started, not the number of new requests, so the call
// returns at once if it is already reached. False means the limit passed.
bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->seen.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

bool ScriptedHttpServer::wait_for_handshake_failures(std::size_t count,
                                                     std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->seen.wait_for(lock, limit, [&] { return impl_->handshake_failures >= count; });
}

std::string ScriptedHttpServer::url(const std::string& path) const {
  const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

}  // namespace tolv_test
