// The HTTP client's response reader (status line, headers and their limits, Content-Length and
// chunked framing, the body cap): a peer in this process answers every request with the input.
// The target runs in a network namespace of its own (it needs root), so that its loopback peer
// is private to it.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "fuzz_input.hpp"
#include "print_core/net/http_client.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/uri/url.hpp"

namespace {

int listener = -1;
std::uint16_t port = 0;
tolv::Runtime* runtime = nullptr;

void bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) std::abort();
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) std::abort();
  ::close(fd);
}

// Reads the request head, sends the input, then closes its side and drains, so that the client
// sees every byte before the end of the stream.
void answer(int fd, std::string_view reply) {
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  for (std::size_t done = 0; done < reply.size();) {
    const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("fuzz_http_response needs root for a network namespace of its own");
    std::abort();
  }
  bring_up_loopback();
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  runtime = new tolv::Runtime(tolv::RuntimeOptions{2, 1});  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = tolv_fuzz::text(data, size);
  std::thread peer([reply] {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    answer(fd, reply);
    ::close(fd);
  });
  tolv::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(2);
  options.request_timeout = std::chrono::seconds(2);
  options.resolver = std::make_shared<tolv::GuardedResolver>();
  const tolv::HttpClient client(std::move(options));
  tolv::HttpRequest request;
  request.url = *tolv::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/eSCL/ScannerStatus");
  // A small cap on some inputs reaches the body limit as well as the framing.
  const std::size_t limit = size > 0 && (data[0] & 1) != 0 ? 64 : 1 << 20;
  (void)runtime->block_on(client.fetch(std::move(request), limit));
  peer.join();
  return 0;
}
