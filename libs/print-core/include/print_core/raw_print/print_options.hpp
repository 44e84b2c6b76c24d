// The checks a print ticket must pass before it is sent on a route: no secrets over plaintext,
// no PIN job where the printer cannot hold it, no advanced options where the route cannot carry
// them, and, with current capabilities, nothing the printer does not advertise.
#pragma once

#include <string_view>

#include "print_core/model/device_route.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/raster/duplex_mode.hpp"

namespace tolv {

// A refusal (kind 0, before effect) means: skip this route, nothing was sent.
Status<ErrorRecord> check_print_options(const DeviceRoute& route, const PrintTicket& ticket);

// The sides keyword of a ticket, read leniently (case and surrounding white space ignored).
DuplexMode parse_sides(std::string_view sides);

}  // namespace tolv
