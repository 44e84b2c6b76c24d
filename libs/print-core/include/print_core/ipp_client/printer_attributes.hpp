// What one IPP endpoint tells about itself: the Get-Printer-Attributes request the system
// sends and the reading of the reply into a printer identity and PrintCaps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/ipp_reply.hpp"
#include "print_core/ipp_client/ipp_session.hpp"
#include "print_core/model/capabilities.hpp"

namespace tolv {

struct IppPrinterProbe {
  std::string uri;  // without user information
  std::string display_name;
  PrintCaps caps;
  std::optional<std::string> make_and_model;
  std::optional<std::string> uuid;
};

// The requested-attributes of the capability probe, in the order they are sent.
extern const std::array<std::string_view, 36> requested_printer_attributes;

// Reads the printer-attributes groups of a decoded reply; never fails (missing or odd values
// give the defaults: state "unknown", accepting jobs, empty lists).
IppPrinterProbe parse_printer_attributes(std::string_view uri, const IppReply& reply);

// One SupplyLevel per marker name; a level outside 0-100 gives no percent.
std::vector<SupplyLevel> build_supply_levels(const std::vector<std::string>& names,
                                             const std::vector<std::int32_t>& levels,
                                             const std::vector<std::string>& colors);

// The Get-Printer-Attributes request of the probe for a printer URI without user information.
Result<std::string> encode_printer_attributes_request(std::string_view printer_uri);

// Asks one endpoint for its attributes over a verify-only client (a first-seen certificate
// is not pinned). A reply status that is no success is "Printer declined capability check".
boost::asio::awaitable<Result<IppPrinterProbe>> probe_ipp_capabilities(std::string uri,
                                                                       std::chrono::nanoseconds timeout);
boost::asio::awaitable<Result<IppPrinterProbe>> probe_ipp_capabilities_in(IppSession& session,
                                                                          std::string uri);

}  // namespace tolv
