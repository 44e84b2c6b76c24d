/*
 * Finds WSD printers and scanners by sending multicast probes and listening until a deadline.
 * Answers are filtered and merged into a bounded set of candidates, then metadata is fetched for
 * each candidate over HTTP with limited concurrency. Each finished fetch becomes one or two
 * routes, also when it brought no metadata. The fetches only return their outcomes, so the
 * collecting coroutine alone changes the result.
 */
#include "print_core/wsd/wsd_probe.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <map>
#include <utility>

#include "print_core/net/http_client.hpp"
#include "print_core/net/semaphore.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/verifiers.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Each type goes out in a probe of its own; the prefixes are those declared in the probe envelope.
constexpr std::string_view kProbeTypes[] = {"wprt:PrintDeviceType", "wscn:ScanDeviceType", "wsdp:Device"};

// `xaddr` is the one address chosen from the match, and `responder` is the IP address the datagram
// came from.
struct WsdCandidate {
  WsdProbeMatch probe_match;
  std::string responder;
  std::string xaddr;
};

// Empty metadata means that the device answered the probe but the transfer gave nothing usable.
struct FetchOutcome {
  WsdCandidate candidate;
  std::optional<WsdMetadata> metadata;
};

// Takes its arguments by value because the coroutine runs on after the loop that spawned it has
// moved on. The permit is held until the end, so it covers the whole transfer.
Awaitable<FetchOutcome> fetch_task(WsdCandidate candidate, std::chrono::nanoseconds timeout,
                                   AsyncSemaphore permits) {
  AsyncSemaphore::Permit permit = co_await permits.acquire(1);
  auto metadata = co_await wsd_transfer_get(candidate.xaddr, timeout);
  co_return FetchOutcome{std::move(candidate), std::move(metadata)};
}

void add_routes(const FetchOutcome& outcome, const std::string& checked_at, WsdProbeOutcome& out) {
  const WsdCandidate& c = outcome.candidate;
  DeviceRoute r;
  // Redaction comes first because the key, the ids and the source URI below are all derived from
  // this text, and user info must not reach them.
  r.uri = redact_uri_userinfo(c.xaddr);
  const std::string key = normalize_device_uri(r.uri);
  // The sender's address stands in when the URL does not parse or has no host.
  std::string host = c.responder;
  auto url = Url::parse(r.uri);
  if (url) {
    if (auto text = url->host_text(); text && !text->empty()) host = *text;
    r.port = url->port_or_default();
  }
  r.host = host;
  // Several candidates can share a host, which is listed once.
  if (std::find(out.hosts.begin(), out.hosts.end(), host) == out.hosts.end()) out.hosts.push_back(host);
  const auto& m = outcome.metadata;
  // The display name prefers the friendly name and the make and model prefers the model name, each
  // with the other as fallback. A device called "Office" of model "X200" is shown as "Office" with
  // make and model "X200".
  if (m && m->friendly_name) {
    r.display_name = *m->friendly_name;
  } else if (m && m->model_name) {
    r.display_name = *m->model_name;
  } else {
    r.display_name = "WSD Device (" + host + ")";
  }
  if (m) r.make_and_model = m->model_name ? m->model_name : m->friendly_name;
  if (m) r.serial_number = m->serial_number;
  r.adapter = ExecutionAdapter::Wsd;
  r.families = {RouteFamily::Wsd};
  r.device_uuid = c.probe_match.endpoint_uuid;
  r.source_label = "WS-Discovery (WSD)";
  r.source_uri = r.uri;
  r.proof_type = m ? "WS-Discovery ProbeMatch + WS-Transfer" : "WS-Discovery ProbeMatch only";
  // Metadata proves that the device's web service answered just now; without it only the probe
  // answer is known.
  r.reachability = m ? Reachability::OnlineNow : Reachability::ConnectionOnly;
  r.execution_ready = false;
  r.priority = kWsdRoutePriority;
  r.checked_at = checked_at;
  // A device with both functions gives two routes that share a key and differ in the id prefix.
  // The printer takes a copy because the scanner, which comes second, moves the route away.
  if (c.probe_match.is_printer) {
    DeviceRoute print = r;
    print.id = "wsd-print|" + key;
    print.kind = DeviceKind::Printer;
    print.notes = {"Discovered via WS-Discovery (UDP 3702)."};
    out.routes.push_back(std::move(print));
  }
  if (c.probe_match.is_scanner) {
    DeviceRoute scan = std::move(r);
    scan.id = "wsd-scan|" + key;
    scan.kind = DeviceKind::Scanner;
    scan.notes = {"Scanner discovered via WS-Discovery (UDP 3702)."};
    out.routes.push_back(std::move(scan));
  }
}

}  // namespace

// Every expected failure, from a bad URL through a status outside 200-299 to an unreadable body,
// gives nullopt, so callers need not tell them apart. `xaddr` is taken by value to stay alive
// across the suspensions.
Awaitable<std::optional<WsdMetadata>> wsd_transfer_get(std::string xaddr, std::chrono::nanoseconds timeout) {
  auto url = Url::parse(xaddr);
  if (!url) co_return std::nullopt;
  const std::uint16_t tls_port = url->port_or_default().value_or(443);
  HttpClientOptions options;
  options.request_timeout = timeout;
  // Connecting gets the smaller of the whole timeout and the cap, so a host that does not answer
  // is given up early.
  options.connect_timeout = std::min<std::chrono::nanoseconds>(timeout, kWsdConnectTimeoutCap);
  // A pin already stored for the device is checked; a new certificate is not recorded.
  options.tls = build_verify_only_tls_config(tls_port);
  options.resolver = std::make_shared<GuardedResolver>();
  HttpClient client(std::move(options));
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.push_back(HttpHeader{"Content-Type", "application/soap+xml; charset=utf-8"});
  // Uses the address exactly as the device announced it, which is still intact here although `url`
  // has been moved into the request.
  request.body = build_wsd_transfer_get(xaddr, new_uuid_v4());
  auto reply = co_await client.send(std::move(request));
  if (!reply || reply->status() < 200 || reply->status() > 299) co_return std::nullopt;
  // The device decides how much it sends, so the read is given a limit.
  auto body = co_await reply->read_body(kWsdReplyLimitBytes);
  if (!body) co_return std::nullopt;
  co_return parse_wsd_metadata(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
}

Awaitable<WsdProbeOutcome> wsd_probe(std::chrono::nanoseconds window,
                                     std::chrono::nanoseconds metadata_timeout) {
  WsdProbeOptions options;
  co_return co_await wsd_probe_with(window, metadata_timeout, std::move(options));
}

Awaitable<WsdProbeOutcome> wsd_probe_with(std::chrono::nanoseconds window,
                                          std::chrono::nanoseconds metadata_timeout,
                                          WsdProbeOptions options) {
  WsdProbeOutcome out;
  const Executor executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  // Port 0 lets the system pick a free port; the same socket then receives the replies, which come
  // back to the port the probes left from.
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // A missing socket is reported as an issue with an empty result, so other ways of discovery can
  // go on.
  if (ec) {
    out.issues.push_back(DiscoveryIssue{"wsd", "socket_unavailable",
                                        "WS-Discovery UDP probe unavailable (" + ec.message() + ")."});
    co_return out;
  }
  udp::endpoint target;
  {
    boost::system::error_code parse_ec;
    target = udp::endpoint(asio::ip::make_address(options.multicast_address, parse_ec), options.port);
  }
  for (const std::string_view types : kProbeTypes) {
    // Each probe has its own id and is kept in a local variable, because the buffer must stay
    // valid until the send completes.
    const std::string probe = build_wsd_probe(new_uuid_v4(), types);
    boost::system::error_code send_ec;
    co_await socket.async_send_to(asio::buffer(probe), target,
                                  asio::redirect_error(asio::use_awaitable, send_ec));
  }

  // The window starts after the last send, so slow sends do not shorten the listening time.
  const SteadyTime deadline = std::chrono::steady_clock::now() + window;
  std::vector<std::uint8_t> buffer(kWsdRecvBufferBytes);
  std::map<std::pair<std::string, std::string>, WsdCandidate> candidates;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Waits for the shorter of the time left and one tick, so the last wait does not run past the
    // deadline.
    const auto wait = std::min<std::chrono::nanoseconds>(deadline - now, kWsdRecvTick);
    udp::endpoint from;
    // The references are parameters, not captures, so that they are stored in the coroutine's own
    // frame and do not depend on the temporary lambda.
    auto received = co_await with_timeout(
        [](udp::socket& s, std::vector<std::uint8_t>& b, udp::endpoint& f) -> Awaitable<std::size_t> {
          boost::system::error_code recv_ec;
          const std::size_t n = co_await s.async_receive_from(
              asio::buffer(b), f, asio::redirect_error(asio::use_awaitable, recv_ec));
          co_return recv_ec ? std::size_t{0} : n;
        }(socket, buffer, from),
        wait);
    // Timeouts, receive errors and empty datagrams all lead to another round; the deadline ends
    // the loop.
    if (!received || *received == 0) continue;
    const std::string responder = from.address().to_string();
    for (auto& match : parse_probe_matches(std::span(buffer).first(*received))) {
      if (!match.is_printer && !match.is_scanner) continue;
      // Takes the first address, in the device's order, that points back at the sender and carries
      // no credentials. A match without one is dropped.
      const std::string* chosen = nullptr;
      for (const auto& xaddr : match.xaddrs) {
        if (!is_wsd_transport_url(xaddr, responder)) continue;
        auto url = Url::parse(xaddr);
        if (!url || url->has_credentials()) continue;
        chosen = &xaddr;
        break;
      }
      if (chosen == nullptr) continue;
      // A device may answer several of the probes, so answers with the same sender and address are
      // merged. If one says printer and another says scanner, the single candidate ends up with
      // both flags.
      auto key = std::make_pair(responder, normalize_device_uri(*chosen));
      if (auto it = candidates.find(key); it != candidates.end()) {
        it->second.probe_match.is_printer |= match.is_printer;
        it->second.probe_match.is_scanner |= match.is_scanner;
        if (!it->second.probe_match.endpoint_uuid) it->second.probe_match.endpoint_uuid = match.endpoint_uuid;
        continue;
      }
      // Checked after the merge, so a full set still takes in further answers from known
      // candidates.
      if (candidates.size() >= kWsdMaxCandidates) continue;
      // Must be copied before `match` is moved, since `chosen` points into its address list.
      std::string xaddr = *chosen;
      candidates.emplace(std::move(key), WsdCandidate{std::move(match), responder, std::move(xaddr)});
    }
  }

  AsyncSemaphore permits(kWsdFetchPermits);
  TaskGroup<FetchOutcome> fetches(executor);
  for (auto& [key, candidate] : candidates) {
    fetches.spawn(fetch_task(std::move(candidate), metadata_timeout, permits));
  }
  // Taken once, so all routes of this run carry the same time.
  const std::string checked_at = now_rfc3339();
  for (;;) {
    std::optional<FetchOutcome> outcome;
    try {
      outcome = co_await fetches.next();
    } catch (...) {
      continue;  // a fetch that ended abnormally gives nothing
    }
    // An empty outcome means that no fetches are left.
    if (!outcome) break;
    add_routes(*outcome, checked_at, out);
  }
  co_return out;
}

}  // namespace tolv
