// Print and scan jobs on one catalogued device: the routes are chosen and tried one after
// another, every change is reported to the progress sink, a failure moves on to the next route
// only when nothing can have reached the device, and the job ends in one receipt, also filed in
// the receipt log. The application's run_print_job and run_scan_job commands call print_job and
// scan_job while they hold the job gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "print_core/escl/profile.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/result.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"

namespace tolv {

// What a job reaches of the machine besides the network and the programs on PATH. The
// defaults are the real ones; tests give a stand-in helper program or shorter eSCL waits.
struct JobOptions {
  AppleBridge bridge = AppleBridge::system();
  EsclTimings escl_timings{};
};

// Runs the job and returns its receipt; never fails. The receipt is appended to
// `receipt_log` when one is given (a failed append is ignored). `route_id` absent, empty or
// "auto" chooses routes automatically, preferring `remembered_winner_uri`.
Awaitable<JobReceipt> print_job(std::shared_ptr<JobProgressSink> sink, std::string device_id,
                                DeviceSummary device, std::optional<std::string> route_id,
                                std::optional<std::string> remembered_winner_uri, PrintTicket ticket,
                                std::optional<std::filesystem::path> receipt_log, JobOptions options = {});
Awaitable<JobReceipt> scan_job(std::shared_ptr<JobProgressSink> sink, std::string device_id,
                               DeviceSummary device, std::optional<std::string> route_id,
                               std::optional<std::string> remembered_winner_uri, ScanTicket ticket,
                               std::optional<std::filesystem::path> receipt_log, JobOptions options = {});

// The pages of one capture on one scanner route, before anything is saved.
struct ScanCapture {
  ExecutionAdapter adapter = ExecutionAdapter::Escl;
  std::vector<std::string> pages;      // in scanner order, never empty
  std::string requested_format;        // eSCL: the MIME type the pages were asked for
  std::optional<EsclProfile> profile;  // eSCL: the client profile that produced them
  bool partial = false;                // the capture stopped early
  bool duplex = false;                 // back sides are every second page
  std::uint32_t resolution_dpi = 0;    // to assemble PDFs at
};

// True for the adapters a scan can run on (escl, system_scan, apple_ica).
bool is_scan_adapter(ExecutionAdapter adapter);
// Captures on one scan route (eSCL under one or both client profiles, the SANE tool, the
// macOS helper program) without saving: the pages, or the failure whose before_effect says
// whether the scanner can have started. Only for is_scan_adapter routes.
Awaitable<Result<ScanCapture>> capture_scan_pages(DeviceRoute route, ScanTicket ticket,
                                                  JobOptions options = {});

}  // namespace tolv
