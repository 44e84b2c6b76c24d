// The diagnostics bundle: its destination check, its text and its write relative to the
// checked folder. It runs on the blocking pool; failures are the texts for the user (with a
// reference where one is due).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_result.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_core/result.hpp"
#include "print_core/tofu/trust_store.hpp"

namespace tolv::desktop {

struct ExportTarget {
  std::filesystem::path folder;
  std::filesystem::path destination;
};
CommandResult<ExportTarget> validate_export_path(std::string_view path,
                                                 const std::filesystem::path& data_dir);
CommandResult<Ok> export_diagnostics_bundle_body(std::string_view path, const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& jobs_path,
                                                 const TofuStore& store,
                                                 const std::vector<DeviceSummary>& redacted_devices);
// The bundle's text, keys in byte order at every depth.
std::string diagnostics_bundle_text(const std::vector<DeviceSummary>& redacted_devices,
                                    const std::vector<JobReceipt>& receipts, const std::vector<TofuPin>& pins,
                                    std::string_view exported_at);

}  // namespace tolv::desktop
