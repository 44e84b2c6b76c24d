// Sending a prepared document over the raw-port routes: AppSocket (write and close, nothing
// read back) and LPD (RFC 1179 queue, control file and data file, each acknowledged).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "print_core/model/error_record.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/util/shared_bytes.hpp"

namespace tolv {

inline constexpr std::chrono::seconds kRawSendTimeLimit{60};

struct RawSendResult {
  std::uint64_t bytes_sent = 0;  // the document as sent, PJL header and trailer included
  std::string message;
};

// The operation holds its own share of `document` until it ends.
Awaitable<Result<RawSendResult>> send_raw_job(std::string uri, SharedBytes document,
                                              std::chrono::nanoseconds limit);

Awaitable<Result<RawSendResult>> send_lpd_job(std::string uri, SharedBytes document, std::string job_name,
                                              std::chrono::nanoseconds limit);

// The fixed host and user name of LPD control files.
inline constexpr std::string_view kLpdHostName = "marlowtide";

// "cfA042marlowtide" / "dfA042marlowtide" for job 42.
std::string lpd_file_name(char prefix, unsigned job_number);
// The six-line control file of a job.
std::string lpd_control_file(unsigned job_number, std::string_view job_name);

}  // namespace tolv
