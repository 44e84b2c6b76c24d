/*
 * Browses for services over multicast DNS, with one receive loop per open socket and one query
 * loop, all on a single strand. Types registered through browse become questions that the query
 * loop sends; responses feed the cache, and resolved services are queued per type until try_next
 * takes them. The mutex guards the cache, queues and flags, because callers may be on other
 * threads, while sockets and timer are left to the strand once the loops run. Shutdown must come
 * before join, since the loops run until they are told to stop.
 */
#include "print_core/discovery/mdns_browser.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "print_core/discovery/dns_message.hpp"
#include "print_core/discovery/mdns_cache.hpp"
#include "print_core/net/semaphore.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Intervals are checked when the query loop wakes, so a question that falls due between two ticks
// waits for the next one.
constexpr std::chrono::milliseconds kQueryTick{100};
constexpr std::chrono::seconds kFirstPtrInterval{1};
constexpr std::chrono::seconds kMaxPtrInterval{60};
constexpr std::chrono::seconds kFollowUpInterval{1};
// With 48 bytes of IPv6 and UDP headers a full query comes to 1448 bytes, below the usual Ethernet
// MTU of 1500.
constexpr std::size_t kMaxQueryBytes = 1400;
constexpr std::size_t kMaxEventsPerStream = 512;

struct Interfaces {
  std::vector<asio::ip::address_v4> v4;  // one address per interface
  std::vector<unsigned> v6;              // interface indexes
};

// The multicast interfaces of the machine (loopback left out when others exist).
Interfaces list_multicast_interfaces() {
  Interfaces out;
  Interfaces loopback;
  ifaddrs* list = nullptr;
  // Empty lists make both open functions fail, so start then reports an error.
  if (getifaddrs(&list) != 0) return out;
  std::map<std::string, bool> v4_seen;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
    const bool is_loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    // Loopback is exempt from the multicast flag test because some systems, Linux among them, do
    // not set the flag on it.
    if (!is_loopback && (i->ifa_flags & IFF_MULTICAST) == 0) continue;
    Interfaces& into = is_loopback ? loopback : out;
    if (i->ifa_addr->sa_family == AF_INET) {
      // The first IPv4 address of an interface stands for it; further ones would send the same
      // query out of the same link again.
      if (v4_seen[i->ifa_name]) continue;
      v4_seen[i->ifa_name] = true;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      into.v4.emplace_back(ntohl(sin->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      // An interface appears once per IPv6 address, hence the search for a repeated index. Zero
      // means the name could not be resolved.
      const unsigned index = if_nametoindex(i->ifa_name);
      if (index != 0 && std::find(into.v6.begin(), into.v6.end(), index) == into.v6.end()) {
        into.v6.push_back(index);
      }
    }
  }
  freeifaddrs(list);
  // The fallback is decided per family: a machine with IPv4 on a LAN but no other IPv6 still uses
  // loopback for IPv6.
  if (out.v4.empty()) out.v4 = loopback.v4;
  if (out.v6.empty()) out.v6 = loopback.v6;
  return out;
}

std::string question_key(const dns::Question& q) {
  return dns::name_key(q.name) + "#" + std::to_string(q.type);
}

// Packs questions (and, with the PTR questions, the known answers) into datagrams that stay
// under a safe size.
std::vector<std::vector<std::uint8_t>> pack_queries(const std::vector<dns::Question>& questions,
                                                    const std::vector<dns::Record>& known) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<dns::Question> batch;
  std::vector<dns::Record> answers;
  // Does nothing for an empty batch, so an empty question list produces no datagram.
  auto flush = [&] {
    if (!batch.empty()) out.push_back(dns::build_query(batch, answers));
    batch.clear();
    answers.clear();
  };
  bool known_placed = false;
  for (const auto& q : questions) {
    batch.push_back(q);
    if (q.type == dns::kTypePtr && !known_placed) {
      // Known answers go along with the first PTR question only. They are added until the encoded
      // message passes the limit; the one that overflowed is taken back and the rest are left out.
      known_placed = true;
      for (const auto& r : known) {
        answers.push_back(r);
        if (dns::build_query(batch, answers).size() > kMaxQueryBytes) {
          answers.pop_back();
          break;
        }
      }
    }
    // The question that went over the limit starts the next datagram, while the earlier ones leave
    // with the answers gathered so far.
    if (dns::build_query(batch, answers).size() > kMaxQueryBytes) {
      batch.pop_back();
      flush();
      batch.push_back(q);
    }
  }
  flush();
  return out;
}

}  // namespace

namespace detail {

// Shared by the browser, its loops and the handlers posted to the strand. Each holds a shared_ptr,
// so the state outlives a browser that is destroyed while loops are still ending.
struct MdnsDaemonState {
  explicit MdnsDaemonState(Executor on) : strand(std::move(on)), v4(strand), v6(strand), timer(strand) {}

  // Must stay declared before the sockets and the timer, which are constructed from it: members
  // are initialised in declaration order.
  Executor strand;
  udp::socket v4;
  udp::socket v6;
  asio::steady_timer timer;
  Interfaces interfaces;
  std::uint16_t port = kMdnsPort;
  AsyncSemaphore finished{0};  // one permit per loop that has ended
  std::size_t loops = 0;

  std::mutex mutex;  // guards everything below
  MdnsCache cache;
  std::map<std::string, std::size_t> stream_of_type;  // type text -> stream
  // Grows but never shrinks, so the index handed out by browse stays valid.
  std::vector<std::deque<MdnsEvent>> streams;
  // Keyed by question_key. A default time means the question has not been asked yet.
  std::map<std::string, SteadyTime> last_asked;
  // Set by browse to make the PTR questions due at once, without waiting for the current interval
  // to pass.
  bool new_types = false;
  bool stopped = false;

  // The caller must hold the mutex. When the queue is full the new event is dropped and the older
  // ones stay.
  void push(std::size_t stream, MdnsEvent event) {
    if (streams[stream].size() < kMaxEventsPerStream) streams[stream].push_back(std::move(event));
  }
};

}  // namespace detail

namespace {

using State = detail::MdnsDaemonState;

// The socket reference points into the state, which the shared_ptr parameter keeps alive for as
// long as the coroutine runs.
Awaitable<void> receive_loop(std::shared_ptr<State> state, udp::socket& socket) {
  std::vector<std::uint8_t> buffer(dns::kMaxMessageBytes);
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                             asio::redirect_error(asio::use_awaitable, ec));
    // Closing the socket in shutdown ends the pending receive with operation_aborted. The is_open
    // test also ends the loop if another error arrives after the close; other errors are retried.
    if (ec == asio::error::operation_aborted || !socket.is_open()) break;
    if (ec) continue;
    auto message = dns::parse_message(std::span(buffer).first(n));
    if (!message || !message->is_response()) continue;
    // Nothing below suspends while the lock is held. A co_await in this part would keep the mutex
    // locked across the suspension.
    std::lock_guard lock(state->mutex);
    if (state->stopped) break;
    const std::size_t before = state->cache.instance_count();
    for (auto& resolved : state->cache.feed(*message)) {
      const auto stream = state->stream_of_type.find(resolved.service_type);
      if (stream == state->stream_of_type.end()) continue;
      // Braced initialisers are evaluated left to right, so service_type is read before resolved
      // is moved from.
      state->push(stream->second,
                  MdnsEvent{MdnsEvent::Kind::ServiceResolved, resolved.service_type, std::move(resolved)});
    }
    if (state->cache.instance_count() != before) {
      state->timer.cancel();  // ask the follow-up questions now
    }
  }
  state->finished.add_permits(1);
}

// The outgoing interface is a socket option, so it is switched before each interface's batch.
// Errors are ignored, and one dead interface does not keep the others from being served.
void send_all(State& state, const std::vector<std::vector<std::uint8_t>>& datagrams) {
  boost::system::error_code ec;
  if (state.v4.is_open()) {
    const udp::endpoint group(asio::ip::make_address_v4("224.0.0.251"), state.port);
    for (const auto& itf : state.interfaces.v4) {
      state.v4.set_option(asio::ip::multicast::outbound_interface(itf), ec);
      for (const auto& d : datagrams) state.v4.send_to(asio::buffer(d), group, 0, ec);
    }
  }
  if (state.v6.is_open()) {
    for (const unsigned index : state.interfaces.v6) {
      auto address = asio::ip::make_address_v6("ff02::fb");
      // ff02::fb is link-local, so the address needs the interface index as its scope.
      address.scope_id(index);
      state.v6.set_option(asio::ip::multicast::outbound_interface(index), ec);
      for (const auto& d : datagrams)
        state.v6.send_to(asio::buffer(d), udp::endpoint(address, state.port), 0, ec);
    }
  }
}

// Each pass collects the due questions under the lock and sends them after releasing it, so socket
// calls do not hold up browse or try_next.
Awaitable<void> query_loop(std::shared_ptr<State> state) {
  std::optional<SteadyTime> last_ptr;
  std::chrono::nanoseconds ptr_interval = kFirstPtrInterval;
  for (;;) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) break;
      const SteadyTime now = std::chrono::steady_clock::now();
      const bool ptr_due = !last_ptr || now - *last_ptr >= ptr_interval || state->new_types;
      std::vector<dns::Question> due;
      for (auto& q : state->cache.questions()) {
        if (q.type == dns::kTypePtr) {
          if (ptr_due) due.push_back(std::move(q));
          continue;
        }
        auto& last = state->last_asked[question_key(q)];
        if (last == SteadyTime{} || now - last >= kFollowUpInterval) {
          last = now;
          due.push_back(std::move(q));
        }
      }
      if (ptr_due && !state->cache.questions().empty()) {
        // The first send leaves the interval at 1 s; later ones double it to 2, 4, 8, 16 and 32 s,
        // and then 64 is cut to 60. A send triggered by a new type doubles it too.
        if (last_ptr) ptr_interval = std::min<std::chrono::nanoseconds>(ptr_interval * 2, kMaxPtrInterval);
        last_ptr = now;
        state->new_types = false;
      }
      if (!due.empty()) datagrams = pack_queries(due, state->cache.known_answers());
    }
    if (!datagrams.empty()) send_all(*state, datagrams);
    state->timer.expires_after(kQueryTick);
    boost::system::error_code ec;
    // The error is ignored on purpose: a cancelled wait and an expired one both just start the
    // next pass, which is how a cancel speeds up a query.
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  state->finished.add_permits(1);
}

// On success the interface list is narrowed to those that joined the group, and send_all uses that
// list. On failure the socket is left closed, which send_all checks.
bool open_v4(State& state) {
  boost::system::error_code ec;
  state.v4.open(udp::v4(), ec);
  if (ec) return false;
  // Both reuse options must be set before bind; they let the socket share the port with another
  // mDNS responder on the machine.
  state.v4.set_option(asio::socket_base::reuse_address(true), ec);
  const int one = 1;
  ::setsockopt(state.v4.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  state.v4.bind(udp::endpoint(asio::ip::address_v4::any(), state.port), ec);
  if (ec) {
    state.v4.close(ec);
    return false;
  }
  // mDNS packets are sent with a TTL of 255.
  state.v4.set_option(asio::ip::multicast::hops(255), ec);
  const auto group = asio::ip::make_address_v4("224.0.0.251");
  std::vector<asio::ip::address_v4> joined;
  for (const auto& itf : state.interfaces.v4) {
    state.v4.set_option(asio::ip::multicast::join_group(group, itf), ec);
    if (!ec) joined.push_back(itf);
  }
  state.interfaces.v4 = std::move(joined);
  if (state.interfaces.v4.empty()) {
    state.v4.close(ec);
    return false;
  }
  return true;
}

bool open_v6(State& state) {
  boost::system::error_code ec;
  state.v6.open(udp::v6(), ec);
  if (ec) return false;
  // Keeps this socket off IPv4, so its wildcard bind does not collide with the IPv4 socket on the
  // same port. It has to be set before bind.
  state.v6.set_option(asio::ip::v6_only(true), ec);
  state.v6.set_option(asio::socket_base::reuse_address(true), ec);
  const int one = 1;
  ::setsockopt(state.v6.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  state.v6.bind(udp::endpoint(asio::ip::address_v6::any(), state.port), ec);
  if (ec) {
    state.v6.close(ec);
    return false;
  }
  state.v6.set_option(asio::ip::multicast::hops(255), ec);
  const auto group = asio::ip::make_address_v6("ff02::fb");
  std::vector<unsigned> joined;
  for (const unsigned index : state.interfaces.v6) {
    state.v6.set_option(asio::ip::multicast::join_group(group, index), ec);
    if (!ec) joined.push_back(index);
  }
  state.interfaces.v6 = std::move(joined);
  if (state.interfaces.v6.empty()) {
    state.v6.close(ec);
    return false;
  }
  return true;
}

}  // namespace

MdnsBrowser::MdnsBrowser(std::shared_ptr<detail::MdnsDaemonState> state) : state_(std::move(state)) {}

// Does not wait for the loops; they finish on the strand afterwards and keep the state alive
// themselves.
MdnsBrowser::~MdnsBrowser() { shutdown(); }

Awaitable<Result<std::shared_ptr<MdnsBrowser>, std::string>> MdnsBrowser::start(MdnsBrowserOptions options) {
  // The interface list is a netlink query: off the I/O threads.
  Interfaces interfaces = co_await run_blocking([] { return list_multicast_interfaces(); });
  auto state = std::make_shared<State>(detail::new_task_strand(co_await asio::this_coro::executor));
  state->port = options.port;
  state->interfaces = std::move(interfaces);
  if (!options.ipv6) state->interfaces.v6.clear();
  if (!options.ipv4) state->interfaces.v4.clear();
  const bool v4 = options.ipv4 && open_v4(*state);
  const bool v6 = options.ipv6 && open_v6(*state);
  // One working family is enough; start fails when neither could join.
  if (!v4 && !v6) co_return fail(std::string("no mDNS socket could join a multicast group"));
  auto report = [](std::exception_ptr) {};
  if (v4) {
    ++state->loops;
    asio::co_spawn(state->strand, receive_loop(state, state->v4), report);
  }
  if (v6) {
    ++state->loops;
    asio::co_spawn(state->strand, receive_loop(state, state->v6), report);
  }
  ++state->loops;
  asio::co_spawn(state->strand, query_loop(state), report);
  co_return std::make_shared<MdnsBrowser>(state);
}

// Asking again for the same type text returns the existing stream, without a second SearchStarted
// event. The result is empty once the browser has stopped or when the cache rejects the type.
std::optional<std::size_t> MdnsBrowser::browse(std::string_view service_type) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped || !state_->cache.browse(service_type)) return std::nullopt;
  const std::string type(service_type);
  if (const auto it = state_->stream_of_type.find(type); it != state_->stream_of_type.end())
    return it->second;
  const std::size_t stream = state_->streams.size();
  state_->streams.emplace_back();
  state_->stream_of_type[type] = stream;
  state_->push(stream, MdnsEvent{MdnsEvent::Kind::SearchStarted, type, {}});
  state_->new_types = true;
  // The timer may not be touched from another thread, so the cancel is posted to the strand. It
  // wakes the query loop, which then finds new_types set.
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
  return stream;
}

// Never waits. An unknown stream and an empty queue both give nullopt, so a caller cannot tell
// them apart.
std::optional<MdnsEvent> MdnsBrowser::try_next(std::size_t stream) {
  std::lock_guard lock(state_->mutex);
  if (stream >= state_->streams.size() || state_->streams[stream].empty()) return std::nullopt;
  MdnsEvent event = std::move(state_->streams[stream].front());
  state_->streams[stream].pop_front();
  return event;
}

void MdnsBrowser::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    // Set before the close is posted, so a loop woken by it finds the flag and leaves. Later
    // calls, including the destructor's, return early.
    state_->stopped = true;
  }
  asio::post(state_->strand, [state = state_] {
    boost::system::error_code ec;
    state->v4.close(ec);
    state->v6.close(ec);
    state->timer.cancel();
  });
}

Awaitable<void> MdnsBrowser::join() {
  for (std::size_t i = 0; i < state_->loops; ++i) {
    auto permit = co_await state_->finished.acquire(1);
    // Consumes the permit instead of giving it back; otherwise one ended loop could satisfy
    // several rounds of this wait.
    permit.forget();
  }
  // Makes a later join return at once rather than wait for permits that were already consumed.
  state_->loops = 0;
}

}  // namespace tolv
