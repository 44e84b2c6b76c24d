// The SNMP exchange of the printer probe: one UDP socket per query, connected to the agent so
// that only its datagrams arrive, one datagram out and one awaited back per request.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/snmp/snmp_printer.hpp"
#include "print_core/tofu/guarded_connect.hpp"

namespace tolv {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kSnmpPort = 161;
constexpr auto kMinProbeWait = 900ms;

Awaitable<std::optional<std::size_t>> send_and_receive(std::shared_ptr<udp::socket> socket,
                                                       std::shared_ptr<std::vector<std::uint8_t>> request,
                                                       std::shared_ptr<std::vector<std::uint8_t>> reply) {
  auto [send_error, sent] =
      co_await socket->async_send(asio::buffer(*request), asio::as_tuple(asio::use_awaitable));
  if (send_error || sent != request->size()) {
    co_return std::nullopt;
  }
  auto [receive_error, received] =
      co_await socket->async_receive(asio::buffer(*reply), asio::as_tuple(asio::use_awaitable));
  if (receive_error) {
    co_return std::nullopt;  // also the ICMP refusal of a host without an agent
  }
  co_return received;
}

// One request and its one reply datagram, awaited for `timeout`; no retransmission.
Awaitable<std::optional<SnmpResponse>> exchange(std::shared_ptr<udp::socket> socket,
                                                std::vector<std::uint8_t> request, std::int32_t request_id,
                                                std::chrono::nanoseconds timeout) {
  auto request_bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(request));
  // One byte more than the largest reply read, so that a longer datagram shows as such.
  auto reply = std::make_shared<std::vector<std::uint8_t>>(kMaxSnmpDatagram + 1);
  const auto received = co_await with_timeout(send_and_receive(socket, request_bytes, reply), timeout);
  if (!received || !*received || **received > kMaxSnmpDatagram) {
    co_return std::nullopt;
  }
  auto response = decode_snmp_response(std::span<const std::uint8_t>(reply->data(), **received));
  if (!response || !snmp_reply_matches(*response, request_id)) {
    co_return std::nullopt;
  }
  co_return response;
}

}  // namespace

std::chrono::nanoseconds snmp_probe_wait(std::chrono::nanoseconds timeout) {
  return std::max<std::chrono::nanoseconds>(2 * timeout, kMinProbeWait);
}

Awaitable<std::optional<SnmpPrinterInfo>> snmp_query_printer(udp::endpoint target,
                                                             std::chrono::nanoseconds timeout) {
  auto socket = std::make_shared<udp::socket>(co_await asio::this_coro::executor);
  boost::system::error_code error;
  socket->open(target.protocol(), error);
  if (!error) {
    socket->bind(udp::endpoint(target.protocol(), 0), error);
  }
  if (!error) {
    socket->connect(target, error);
  }
  if (error) {
    co_return std::nullopt;
  }
  const auto first = co_await exchange(socket, snmp_printer_request(), 1, timeout);
  if (!first || !read_snmp_printer_replies(*first, std::nullopt)) {
    co_return std::nullopt;  // no reply, or not a printer: the language request is not sent
  }
  const auto languages = co_await exchange(socket, snmp_languages_request(), 2, timeout);
  co_return read_snmp_printer_replies(*first, languages);
}

Awaitable<std::optional<SnmpPrinterInfo>> snmp_probe_printer(std::string host,
                                                             std::chrono::nanoseconds timeout) {
  // A text the resolver would cut short (a NUL) or read as something else asks nobody.
  auto checked_host = verifiable_host(host);
  if (!checked_host) {
    co_return std::nullopt;
  }
  const auto addresses = co_await resolve_guarded(std::move(*checked_host), kSnmpPort, timeout);
  if (!addresses || addresses->empty()) {
    co_return std::nullopt;
  }
  const udp::endpoint target(addresses->front().address(), kSnmpPort);
  auto answer = co_await with_timeout(snmp_query_printer(target, timeout), snmp_probe_wait(timeout));
  if (!answer) {
    co_return std::nullopt;
  }
  co_return std::move(*answer);
}

}  // namespace tolv
