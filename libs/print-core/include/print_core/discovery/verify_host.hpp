// Host verification: what one network host offers, found by probing six TCP ports at once and
// then climbing a fixed ladder of protocol checks (IPP and IPPS, eSCL over HTTPS and HTTP, an
// SNMP Printer-MIB query, raw AppSocket and LPD). Every check that answers becomes one route.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/model/capabilities.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"
#include "print_core/snmp/snmp_printer.hpp"

namespace tolv {

// The ports probed, in the order of the open flags.
inline constexpr std::array<std::uint16_t, 6> kVerifyPorts = {631, 443, 80, 8080, 9100, 515};

// Time-outs of the callers (connect, probe).
inline constexpr std::chrono::milliseconds kKnownConnectTimeout{1000};
inline constexpr std::chrono::milliseconds kKnownProbeTimeout{2500};
inline constexpr std::chrono::milliseconds kSweepConnectTimeout{350};
inline constexpr std::chrono::milliseconds kSweepProbeTimeout{1800};
inline constexpr std::chrono::milliseconds kManualConnectTimeout{800};
inline constexpr std::chrono::milliseconds kManualProbeTimeout{2000};

// The host a host text names, in the form that is looked up and put into URIs; none when the
// text names no host at all. Accepted, with white space around: an IPv4 literal in dotted
// decimal (one trailing dot dropped), an IPv6 literal with or without brackets (no zone), or a
// DNS name (letters, digits, "-" and "_" in labels of 1 to 63 characters, 253 at most, one
// trailing dot allowed), a name outside ASCII first mapped to ASCII by UTS #46 as URL hosts
// are. A URL, a port, white space or a control character inside, or any other text is
// refused, so that nothing is looked up or sent for it.
std::optional<std::string> verifiable_host(std::string_view host);
bool is_verifiable_host(std::string_view host);

// What the ladder needs from the world; tests hold it.
struct HostProbing {
  std::function<Awaitable<bool>(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout)>
      port_open;
  std::function<Awaitable<std::optional<IppPrinterProbe>>(std::string host, std::uint16_t port,
                                                          std::chrono::nanoseconds timeout)>
      ipp_candidates;  // prefer TLS
  std::function<Awaitable<Result<IppPrinterProbe>>(std::string uri, std::chrono::nanoseconds timeout)>
      ipp_capabilities;
  std::function<Awaitable<Result<ScanCaps>>(std::string base_url, std::chrono::nanoseconds timeout)>
      scanner_capabilities;
  std::function<Awaitable<std::optional<SnmpPrinterInfo>>(std::string host, std::chrono::nanoseconds timeout)>
      snmp_printer;
  // nullopt: no trust store registered; else whether it holds a pin for the authority (true
  // also when the store's lock is not granted by `deadline`).
  std::function<Awaitable<std::optional<bool>>(std::string authority, std::optional<SteadyTime> deadline)>
      pin_state;
};

// The real world: probe_connect_with_deadline, probe_ipp_candidates, probe_ipp_capabilities,
// fetch_scanner_capabilities, snmp_probe_printer and the registered trust store (looked up on
// the blocking pool).
HostProbing default_host_probing();

// The routes one host offers, in ladder order (IPP 631, plain IPP 631, IPPS 443, eSCL 443,
// eSCL 80, eSCL 8080, AppSocket, LPD); empty when nothing answers or the host text is refused
// by is_verifiable_host. Never fails.
Awaitable<std::vector<DeviceRoute>> verify_host(std::string host, std::chrono::nanoseconds connect_timeout,
                                                std::chrono::nanoseconds probe_timeout);
Awaitable<std::vector<DeviceRoute>> verify_host_with(std::string host,
                                                     std::chrono::nanoseconds connect_timeout,
                                                     std::chrono::nanoseconds probe_timeout,
                                                     HostProbing probing);

// The signature of verify_host, for the callers that run it many times (tests hold it).
using HostVerifier = std::function<Awaitable<std::vector<DeviceRoute>>(
    std::string host, std::chrono::nanoseconds connect_timeout, std::chrono::nanoseconds probe_timeout)>;

}  // namespace tolv
