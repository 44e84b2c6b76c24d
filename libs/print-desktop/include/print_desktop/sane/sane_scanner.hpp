// Local scanners through the SANE program "scanimage", run with LC_ALL=C and LANG=C so that
// its device list can be read. The device is chosen only through SANE_DEFAULT_DEVICE, never on
// the command line. Blocking calls, meant for the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/document/document_kind.hpp"  // has_image_signature
#include "print_core/model/device_route.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_desktop/sources/route_inventory.hpp"

namespace tolv {

inline constexpr std::uint16_t kSaneRoutePriority = 59;

// "scanimage -L": one system_scan route per listed device. A missing scanimage gives nothing
// and no issue; another start failure or a time-out gives one "sane" issue.
RouteInventory list_sane_scanners();

std::vector<DeviceRoute> parse_scanimage_list(std::string_view text);

struct SaneCapture {
  std::string image;  // one page in the format asked for, as scanimage wrote it
  // The run did not end cleanly, or its output was cut off at the capture cap, but what it
  // wrote begins like an image: the page may be incomplete.
  bool partial = false;
};

// Scans one page from `device` (the route's backend token).
Result<SaneCapture> sane_capture(std::string_view device, const ScanTicket& ticket);

}  // namespace tolv
