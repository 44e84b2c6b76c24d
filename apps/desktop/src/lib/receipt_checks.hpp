// The checks against the receipt log behind opening a saved output and cancelling a job: only
// what this app wrote or sent is touched. Each runs on the blocking pool; failures are the texts
// for the user (with a reference where one is due).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_result.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/enums.hpp"
#include "print_core/model/job_receipt.hpp"

namespace tolv::desktop {

// The log's receipts; none when it cannot be read.
std::vector<JobReceipt> receipts_or_empty(const std::filesystem::path& jobs_path, std::size_t limit);

std::size_t clamp_receipt_limit(std::uint64_t limit);

bool has_document_or_image_header(const std::filesystem::path& path);
bool receipt_output_matches(const std::filesystem::path& canonical, const JobReceipt& receipt);
bool find_receipt_output(const std::filesystem::path& canonical, std::vector<JobReceipt> receipts);
// The display path of a verified saved output.
CommandResult<std::string> open_receipt_output_body(std::string_view requested,
                                                    const std::filesystem::path& jobs_path);

std::optional<std::string> receipt_winner_uri(const std::vector<JobReceipt>& receipts,
                                              std::string_view job_number, std::string_view route_key);
// What a cancel goes to once the receipt log proves the job ours.
struct CancelTarget {
  std::string uri;              // the stored winner for an IPP job; the request's own otherwise
  std::int32_t ipp_job_id = 0;  // the job number of an IPP job
};
CommandResult<CancelTarget> cancel_job_body(ExecutionAdapter adapter, std::string_view route_uri,
                                            std::string_view job_id, const std::filesystem::path& jobs_path);

}  // namespace tolv::desktop
