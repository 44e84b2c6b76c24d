// The seam between the eSCL exchanges and the network: one scanner's HTTP client and the
// clock the waits run on. The scan job, the idle wait and the capability fetch are written
// against it, so that tests can hold a scripted scanner and a virtual clock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "print_core/escl/profile.hpp"
#include "print_core/result.hpp"

namespace tolv {

struct EsclHttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bound of this request; none: the client's whole-request time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // The body of a 2xx reply is read up to this many bytes; none: it is not read at all.
  std::optional<std::uint64_t> body_limit;
};

struct EsclHttpReply {
  std::uint16_t status = 0;
  std::optional<std::string> location;      // raw header value
  std::optional<std::string> content_type;  // raw header value
  // The body of a 2xx reply when a limit was given; otherwise empty. A failed read gives the
  // reader's text ("response exceeded N byte limit", a transport error).
  Result<std::vector<std::uint8_t>, std::string> body = std::vector<std::uint8_t>{};
};

// A request that got no HTTP reply.
struct EsclTransportError {
  std::string text;
  bool trust_failure = false;          // TLS or trust-store failure
  bool plain_connect_failure = false;  // the connect phase failed for another reason
};

class EsclHttp {
 public:
  virtual ~EsclHttp() = default;
  virtual boost::asio::awaitable<Result<EsclHttpReply, EsclTransportError>> send(EsclHttpRequest request) = 0;
};

class EsclClock {
 public:
  virtual ~EsclClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and the runtime's timers.
EsclClock& system_escl_clock();

// Adds the AirScan headers for that profile, in their order; Mopria adds none.
void apply_airscan_headers(EsclHttpRequest& request, EsclProfile profile);

}  // namespace tolv
