// Capturing pages into Dode Voruri: the scanner's routes are walked with the scan job's attempt
// ladder, every route asked for JPEG pages, every change reported to the progress sink, and the
// pages of the winning route returned in memory (back sides already turned upright) instead of
// being saved. No receipt is filed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/device_summary.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"
#include "print_desktop/orchestrator/jobs.hpp"

namespace tolv {

struct StudioCaptured {
  std::vector<std::string> pages;  // in scanner order, never empty
  bool partial = false;
  // The winning route's URI without user information, only when its capture was complete;
  // the caller remembers it.
  std::optional<std::string> winner_uri;
};

// Fails with the text for the user: the last route failure redacted and cut to 400
// characters, "No scannable route succeeded." when no route left one.
Awaitable<Result<StudioCaptured, std::string>> capture_studio_pages(
    std::shared_ptr<JobProgressSink> sink, std::string device_id, DeviceSummary device,
    std::optional<std::string> route_id, std::optional<std::string> remembered_uri, ScanTicket ticket,
    JobOptions options = {});

}  // namespace tolv
