// The SNMP printer probe: asks one host over SNMP v2c whether it is a printer (Host Resources
// and Printer MIB) and, when it is, for its descriptions, serial number and page description
// languages. The exchange is asynchronous UDP on the calling task; every wait has a deadline.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "print_core/net/runtime.hpp"
#include "print_core/snmp/snmp_codec.hpp"

namespace tolv {

struct SnmpPrinterInfo {
  std::vector<std::string> languages;        // "PCL", "PostScript", "PCL-XL", "PDF", "XPS"; reply order
  std::optional<std::string> device_descr;   // hrDeviceDescr.1
  std::optional<std::string> sys_descr;      // sysDescr.0
  std::optional<std::string> serial_number;  // prtGeneralSerialNumber.1
  bool is_printer = true;

  friend bool operator==(const SnmpPrinterInfo&, const SnmpPrinterInfo&) = default;
};

// The query time-out the host verification passes.
inline constexpr std::chrono::milliseconds kSnmpLadderTimeout{500};

// The cleaned text of an octet-string value (UTF-8 with replacement, control characters
// blanked, white space collapsed and trimmed); nullopt for another value kind or an empty text.
std::optional<std::string> snmp_octet_string_text(const SnmpValue& value);

// The printer answer read from the replies of the two requests; nullopt when the first reply
// does not prove a printer. `languages_reply` is nullopt when the second request failed.
std::optional<SnmpPrinterInfo> read_snmp_printer_replies(const SnmpResponse& first,
                                                         const std::optional<SnmpResponse>& languages_reply);

// The two GetRequests of the query (request ids 1 and 2).
std::vector<std::uint8_t> snmp_printer_request();
std::vector<std::uint8_t> snmp_languages_request();

// Whether `reply` answers the request with this id: a Response of version v2c, the same
// community, the same request id and no error status.
bool snmp_reply_matches(const SnmpResponse& reply, std::int32_t request_id);

// The query against one agent address: request 1, and request 2 for a printer, each one
// datagram awaited for `timeout` without retransmission. nullopt on any failure or for a host
// that is not a printer.
Awaitable<std::optional<SnmpPrinterInfo>> snmp_query_printer(boost::asio::ip::udp::endpoint target,
                                                             std::chrono::nanoseconds timeout);

// How long the probe waits for the query: twice its time-out, at least 900 ms.
std::chrono::nanoseconds snmp_probe_wait(std::chrono::nanoseconds timeout);

// The probe: resolves host:161 through the address guard within `timeout`, queries the first
// address, and waits for the query at most max(2 x timeout, 900 ms). Never fails; any problem
// gives nullopt.
Awaitable<std::optional<SnmpPrinterInfo>> snmp_probe_printer(std::string host,
                                                             std::chrono::nanoseconds timeout);

}  // namespace tolv
