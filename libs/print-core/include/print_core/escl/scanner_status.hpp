// What the eSCL client keeps of a scanner's ScannerStatus document, and the busy and
// empty-feeder tests that the scan job bases its retry decisions on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

struct EsclScannerStatus {
  std::string state;                     // State text as sent; "unknown" when absent
  std::string adf_state;                 // AdfState text as sent; "unknown" when absent
  std::vector<std::string> active_jobs;  // JobState texts of jobs not yet ended

  friend bool operator==(const EsclScannerStatus&, const EsclScannerStatus&) = default;
};

// Reads a ScannerStatus document; namespace prefixes play no part.
Result<EsclScannerStatus> parse_scanner_status(std::span<const std::uint8_t> document);

// Busy: a job is still active, or the state is anything but empty, "idle" or "unknown".
bool scanner_status_is_busy(const EsclScannerStatus& status);

// The feeder reports no paper ("...Empty", "...NoPaper", "no_paper").
bool is_adf_empty_state(const EsclScannerStatus& status);

}  // namespace tolv
