#include "tolv_test/ipp_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tolv_test/ipp_messages.hpp"

namespace tolv_test {
using namespace std::chrono_literals;

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 500:
      return "Internal Server Error";
    default:
      return "Scripted";
  }
}

}  // namespace

IppResponder::IppResponder(int port, Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

IppResponder::IppResponder(int port, std::vector<ScriptedHttpReply> replies)
    : IppResponder(port, [replies = std::move(replies)](const ReceivedHttpRequest&, std::size_t index) {
        return replies.empty() ? ScriptedHttpReply{500, "", std::nullopt, false}
                               : replies[index < replies.size() ? index : replies.size() - 1];
      }) {}

IppResponder::~IppResponder() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<ReceivedHttpRequest> IppResponder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void IppResponder::serve() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void IppResponder::answer(int fd) {
  std::string data;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto read_more = [&]() {
    pollfd readable{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&readable, 1, 100) < 0) return false;
    if (!(readable.revents & (POLLIN | POLLHUP))) return !stopping_.load();
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
    // Like any plain HTTP server, answer what is not HTTP (a TLS ClientHello) with 400.
    if (!data.empty() && (data[0] < 'A' || data[0] > 'Z')) {
      write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
  ReceivedHttpRequest request;
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  request.method = request_line.substr(0, request_line.find(' '));
  const std::size_t target_start = request_line.find(' ') + 1;
  request.target = request_line.substr(target_start, request_line.rfind(' ') - target_start);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[lower(line.substr(0, colon))] = value;
    }
    line_end = next;
  }
  const std::size_t length =
      request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
  while (data.size() < head_end + 4 + length) {
    if (!read_more()) return;
  }
  request.body = data.substr(head_end + 4, length);
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = received_.size();
    received_.push_back(request);
  }
  const ScriptedHttpReply reply = handler_(request, index);
  if (reply.hang_up) return;
  const std::size_t announced = reply.announced_length.value_or(reply.body.size());
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) +
                    "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(announced) +
                    "\r\nConnection: close\r\n\r\n";
  if (write_all(fd, out)) write_all(fd, reply.body);
  ::shutdown(fd, SHUT_WR);
}

ScriptedHttpReply ipp_http_reply(std::uint16_t status, std::optional<int> job_id,
                                 std::optional<std::string> job_uri) {
  tolv::IppMessage reply = ipp_reply(status);
  if (job_id || job_uri) add_job_identifiers(reply.get(), job_id, std::move(job_uri));
  return ScriptedHttpReply{200, encode_ipp(reply.get()), std::nullopt, false};
}

}  // namespace tolv_test
