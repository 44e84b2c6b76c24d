// Finding the IPP endpoint of a host: the candidate URIs (schemes, ports and resource
// paths, in the order they are tried) and the probe that walks them until one answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv {

// The resource paths a printer may serve IPP under, in the order they are tried.
extern const std::array<std::string_view, 9> kIppResourcePaths;

// A URI target gives itself (without user information); a host, "host:port" or "[v6]:port"
// gives every scheme and port of the plan, each with the nine paths. A given port wins.
std::vector<std::string> ipp_candidate_uris(std::string_view target, std::optional<std::uint16_t> port,
                                            bool prefer_tls);

// What the candidate walk needs from the world; tests hold it.
struct IppCandidateProbing {
  std::function<boost::asio::awaitable<Result<IppPrinterProbe>>(std::string uri,
                                                                std::chrono::nanoseconds timeout)>
      probe;
  // Whether a trust store is registered, and whether it holds a pin for an authority (an
  // answer not found by the deadline counts as pinned).
  std::function<bool()> have_trust_store;
  std::function<boost::asio::awaitable<bool>(std::string authority, std::optional<SteadyTime> deadline)>
      has_pin;
  // Whether a TCP connection to host:port can be made within the time-out.
  std::function<boost::asio::awaitable<bool>(std::string host, std::uint16_t port,
                                             std::chrono::nanoseconds timeout)>
      tcp_reachable;
};

// The real probing: probe_ipp_capabilities, the registered trust store, connect_with_deadline.
IppCandidateProbing default_ipp_candidate_probing();

// Probes the candidates one after the other; the first answer wins. Plain-IPP candidates of a
// pinned authority are skipped, a failure with before_effect false ends the search, and up to
// three candidates that only timed out get a second try at four times `timeout` when the host
// takes TCP. Each probe of the first pass gets the whole `timeout`, so with n candidates that
// all time out a call lasts up to about n + 1 + 3 x 4 = n + 13 times `timeout`.
boost::asio::awaitable<std::optional<IppPrinterProbe>> probe_ipp_candidates(
    std::string host, std::optional<std::uint16_t> port, std::chrono::nanoseconds timeout, bool prefer_tls,
    IppCandidateProbing probing = default_ipp_candidate_probing());

}  // namespace tolv
