// Putting one prepared document on an IPP or IPPS route as one printer job: the plaintext
// guard for secrets, the Validate-Job preflight, bounded busy retries, the Create-Job and
// Send-Document fallback, and the guard against printers that drop a Secure Print PIN.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/ipp_session.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/util/shared_bytes.hpp"

namespace tolv {

// Waits before each exchange of a busy retry (milliseconds); the first is sent at once.
inline constexpr std::array<int, 4> kPreflightRetryDelaysMs = {0, 2000, 4000, 6000};
inline constexpr std::array<int, 4> kPrintJobRetryDelaysMs = {0, 2500, 4500, 6500};

struct IppSubmission {
  SharedBytes document;
  std::string printer_uri;
  std::string document_format;
  std::string job_name;
  PrintTicket ticket;
  bool preflight = true;
};

// The job-id text of the new job (absent when the printer named it only by job-uri), or the
// failure, whose before_effect tells whether the job can have reached the printer queue.
boost::asio::awaitable<Result<std::optional<std::string>>> submit_ipp_job(
    SharedBytes document, std::chrono::nanoseconds timeout, std::string printer_uri,
    std::string document_format, std::string job_name, PrintTicket ticket, bool preflight);

// The steps after the client exists (the guard onwards), over any session.
boost::asio::awaitable<Result<std::optional<std::string>>> run_ipp_submission(IppSession& session,
                                                                              IppSubmission submission);

// True when an unsupported-attributes group names job-password or job-password-encryption.
bool reply_ignores_job_password(const IppReply& reply);

}  // namespace tolv
