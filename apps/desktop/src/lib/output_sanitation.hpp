// Copies of receipts, attempts, devices and discovery progress as they may leave the back end:
// no user information in URIs, no secrets in free text, long texts cut. Also the job:progress
// and discovery:progress events.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
// Device lists and discovery progress leave by the library's one rule: redact_device_summaries
// and sanitize_discovery_progress.
#include "print_core/discovery/device_redaction.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/model/job_receipt.hpp"

namespace tolv::desktop {

inline constexpr std::size_t kAttemptDetailMax = 300;
inline constexpr std::size_t kSummaryMax = 400;

struct JobProgress {
  std::string kind;  // "printer" or "scanner"
  std::string device_id;
  std::vector<AttemptRecord> attempts;
};

std::vector<AttemptRecord> sanitize_attempts(const std::vector<AttemptRecord>& attempts);
JobReceipt sanitize_receipt(JobReceipt receipt);
std::vector<JobReceipt> sanitize_receipts(std::vector<JobReceipt> receipts);

std::string serialize_job_progress(const JobProgress& progress);
void emit_print_job_progress(const AppHandle& app, const std::string& device_id,
                             std::vector<AttemptRecord> attempts);
void emit_scan_job_progress(const AppHandle& app, const std::string& device_id,
                            std::vector<AttemptRecord> attempts);
// Sends the sanitised copy of a record not yet sanitised as discovery:progress and returns it.
DiscoveryProgress emit_discovery_progress(const AppHandle& app, const DiscoveryProgress& progress);

// JSON texts of the records as the commands answer them.
std::string receipts_json(const std::vector<JobReceipt>& receipts);
std::string discovery_progress_json(const DiscoveryProgress& progress);

}  // namespace tolv::desktop
