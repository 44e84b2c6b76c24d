// The operating system's print queues through the CUPS programs "lpstat", "lp" and "cancel",
// always run with LC_ALL=C and LANG=C so that their untranslated output can be read. Blocking
// calls, meant for the blocking pool. Without the programs the queue inventory is empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/device_route.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_desktop/sources/route_inventory.hpp"

namespace tolv {

inline constexpr std::uint16_t kOsQueueRoutePriority = 58;

// "lpstat -v": one system_print route per saved queue. A missing lpstat gives nothing and no
// issue; another start failure or a time-out gives one "cups" issue.
RouteInventory list_cups_queues();

// Routes of the "device for QUEUE: URI" lines, in line order.
std::vector<DeviceRoute> parse_lpstat_devices(std::string_view text);

// Hands `file` to `queue` with "lp" and returns the job id that lp printed (absent when it
// printed none). Refusals and a failed start have before_effect set; a run that timed out or
// did not exit with 0 may have queued the job and stops fallbacks.
Result<std::optional<std::string>> submit_lp_job(std::string_view queue, std::string_view file,
                                                 const PrintTicket& ticket);

// The token after "request id is " (matched without regard to ASCII case) in lp's output.
std::optional<std::string> parse_lp_request_id(std::string_view text);

// Cancels one job of a local queue; the error is the message text for the user.
Result<Ok, std::string> cancel_os_queue_job(std::string_view job_id);

}  // namespace tolv
