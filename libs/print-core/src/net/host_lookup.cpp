/*
 * Turns a host name into TCP endpoints without blocking the calling coroutine. Address literals
 * are answered directly; a name goes to a separate thread pool that runs getaddrinfo, and the
 * result comes back through a channel. Since a running getaddrinfo cannot be cancelled, a caller
 * whose deadline passes marks the job abandoned and leaves; such lookups are counted until they
 * return, and new ones are refused once the count reaches kMaxLookupsPastDeadline.
 */
#include "print_core/net/host_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstring>
#include <memory>
#include <mutex>

namespace tolv {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;
using LookupChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, IoResult<Endpoints>)>;

// Never destroyed: a lookup that hangs must not hold up the end of the process.
asio::thread_pool& lookup_pool() {
  static auto* pool = new asio::thread_pool(kLookupThreads);
  return *pool;
}

// Lookups still running after their caller gave up: raised by lookup_host, lowered by the pool
// thread when getaddrinfo returns.
std::atomic<std::size_t> past_deadline{0};

// Shared by the caller and the pool thread; the flags are read and written only under the mutex,
// so that both agree on who gave up first.
struct LookupJob {
  std::mutex mutex;
  bool started = false;
  bool abandoned = false;
  bool finished = false;
};

IoResult<Endpoints> resolve_now(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    const bool missing = status == EAI_NONAME || status == EAI_NODATA;
    // errno holds the reason only for EAI_SYSTEM.
    std::string text = status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status);
    return fail(IoError{missing ? IoErrorKind::NotFound : IoErrorKind::Other,
                        "failed to look up address information: " + text});
  }
  Endpoints endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) {
      continue;
    }
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoint.port(port);
    // getaddrinfo may list an address twice; a repeat would cost a connect attempt.
    if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end()) {
      endpoints.push_back(endpoint);
    }
  }
  ::freeaddrinfo(found);
  return endpoints;
}

IoError timed_out() { return IoError{IoErrorKind::TimedOut, "DNS lookup timed out"}; }

}  // namespace

std::optional<asio::ip::address> parse_address_literal(std::string_view host) {
  // Brackets are optional: "[::1]" and "::1" give the same address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) {
    return std::nullopt;
  }
  boost::system::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  if (error) {
    return std::nullopt;
  }
  return address;
}

std::size_t lookups_past_deadline() { return past_deadline.load(); }

Awaitable<IoResult<Endpoints>> lookup_host(std::string host, std::uint16_t port,
                                           std::optional<SteadyTime> deadline) {
  if (const auto literal = parse_address_literal(host)) {
    co_return Endpoints{tcp::endpoint(*literal, port)};
  }
  if (deadline && time_left(*deadline) <= std::chrono::nanoseconds::zero()) {
    co_return fail(timed_out());
  }
  if (past_deadline.load() >= kMaxLookupsPastDeadline) {
    co_return fail(timed_out());
  }
  auto job = std::make_shared<LookupJob>();
  // Room for one result lets the pool thread send before the caller has begun to receive.
  auto channel = std::make_shared<LookupChannel>(co_await asio::this_coro::executor, 1);
  // The job holds no executor-bound object of its own: it may end after the caller's runtime.
  asio::post(lookup_pool(), [job, waiting = std::weak_ptr<LookupChannel>(channel), host, port] {
    {
      std::lock_guard lock(job->mutex);
      if (job->abandoned) {
        return;  // the caller gave up before a thread was free: nothing to look up
      }
      job->started = true;
    }
    // Run without the lock, so that the caller can abandon a lookup that hangs.
    auto result = resolve_now(host, port);
    std::lock_guard lock(job->mutex);
    if (job->abandoned) {
      --past_deadline;
      return;
    }
    job->finished = true;
    // Not abandoned, so the caller still waits and holds the channel.
    if (auto open = waiting.lock()) {
      open->try_send(boost::system::error_code(), std::move(result));
    }
  });
  // The channel is a parameter, not a capture, so that the coroutine frame keeps it alive while
  // waiting.
  auto receive = [](std::shared_ptr<LookupChannel> from) -> Awaitable<IoResult<Endpoints>> {
    auto [error, result] = co_await from->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return fail(io_error_from(error, "failed to look up address information"));
    }
    co_return std::move(result);
  };
  std::optional<IoResult<Endpoints>> outcome;
  if (deadline) {
    outcome = co_await with_deadline(receive(channel), *deadline);
  } else {
    outcome = co_await receive(channel);
  }
  if (!outcome) {
    std::lock_guard lock(job->mutex);
    job->abandoned = true;
    // A job not yet started will return early and a finished one holds no thread, so only a lookup
    // under way is counted; the pool thread takes it off again.
    if (job->started && !job->finished) {
      ++past_deadline;
    }
    co_return fail(timed_out());
  }
  co_return std::move(*outcome);
}

}  // namespace tolv
