// One complete eSCL scan: ScanSettings, idle wait, job creation with its busy and empty-feeder
// handling, the NextDocument page loop under its retries, caps and deadline, and the deletion
// of the job.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/escl/escl_http.hpp"
#include "print_core/escl/profile.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/result.hpp"

namespace tolv {

struct EsclScanOutcome {
  std::string job_url;                           // the validated absolute job URL
  std::vector<std::vector<std::uint8_t>> pages;  // in the order received
  std::vector<std::string> content_types;        // one per page
  std::string requested_format;                  // the MIME type sent in ScanSettings
  std::optional<std::string> cleanup_note;       // a failed job deletion, for the caller to report
  EsclProfile profile = EsclProfile::AirScan;
  bool partial = false;  // the page phase ended for another reason than the scanner's end signal
};

inline constexpr std::uint64_t kEsclScanByteCap = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kEsclPageByteCap = 128ull * 1024 * 1024;
inline constexpr std::size_t kEsclPageCountCap = 500;

// `timeout_secs` clamped to 30..120 s: the whole-request time-out of the scan's client.
std::chrono::seconds escl_client_timeout(const ScanTicket& ticket);
// `timeout_secs` clamped to 15..1800 s, counted from the moment the job URL is accepted.
std::chrono::seconds escl_page_phase_length(const ScanTicket& ticket);

// Resolves the Location of a created job against the ScanJobs URL; refuses credentials and a
// job on another scheme, host or port.
Result<std::string> check_job_location(std::string_view scan_jobs_url, std::string_view location);

// The scan over a pinning client built for `base_address`.
boost::asio::awaitable<Result<EsclScanOutcome>> run_escl_scan(std::string base_address, ScanTicket ticket,
                                                              EsclTimings timings, EsclProfile profile);

// The same over a given client and clock (the client stands for the one built in step one).
boost::asio::awaitable<Result<EsclScanOutcome>> run_escl_scan_with(EsclHttp& http, EsclClock& clock,
                                                                   std::string base_address,
                                                                   ScanTicket ticket, EsclTimings timings,
                                                                   EsclProfile profile);

}  // namespace tolv
