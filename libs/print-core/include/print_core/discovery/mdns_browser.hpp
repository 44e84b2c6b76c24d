// The in-process mDNS/DNS-SD browser: UDP sockets on port 5353 (IPv4 and IPv6, shared with a
// system responder such as avahi-daemon through address reuse), joined to the mDNS groups on
// every multicast interface, sending PTR queries with known answers and the follow-up SRV, TXT
// and address questions, and turning what comes back into event streams, one per browsed type.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/discovery/mdns_records.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"

namespace tolv {

inline constexpr std::uint16_t kMdnsPort = 5353;

struct MdnsEvent {
  enum class Kind : std::uint8_t { SearchStarted, ServiceFound, ServiceResolved };
  Kind kind = Kind::SearchStarted;
  std::string service_type;
  ResolvedService resolved;  // ServiceResolved only
};

struct MdnsBrowserOptions {
  std::uint16_t port = kMdnsPort;  // tests may use another
  bool ipv4 = true;
  bool ipv6 = true;
};

namespace detail {
struct MdnsDaemonState;
}

// A running browser. Its receive and query loops run on their own strand until shutdown().
class MdnsBrowser {
 public:
  // Opens the sockets and starts the loops; fails when no socket could join an mDNS group.
  static Awaitable<Result<std::shared_ptr<MdnsBrowser>, std::string>> start(MdnsBrowserOptions options);
  ~MdnsBrowser();

  // Starts browsing a type and returns its stream number; none for a malformed type.
  std::optional<std::size_t> browse(std::string_view service_type);
  // The next event of a stream without waiting; none when it is empty.
  std::optional<MdnsEvent> try_next(std::size_t stream);
  // Stops the loops without waiting for them.
  void shutdown();
  // Waits until the loops have ended (after shutdown).
  Awaitable<void> join();

  explicit MdnsBrowser(std::shared_ptr<detail::MdnsDaemonState> state);

 private:
  std::shared_ptr<detail::MdnsDaemonState> state_;
};

}  // namespace tolv
