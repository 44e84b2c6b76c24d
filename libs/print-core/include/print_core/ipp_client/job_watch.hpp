// Following and cancelling a job the printer already holds: a few seconds of
// Get-Job-Attributes polling for the state to show the user, and Cancel-Job.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "print_core/ipp_client/ipp_session.hpp"

namespace tolv {

inline constexpr std::chrono::seconds kJobWatchBudget{4};
inline constexpr std::chrono::milliseconds kJobWatchPollPause{750};
inline constexpr std::chrono::seconds kCancelCommandTimeout{10};

// "pending" ... "completed" for job-state 3-9, "unknown_final_state" for other numbers, the
// text of any other value.
std::string job_state_text(const IppAttribute* job_state);

bool is_terminal_job_state(std::string_view state);

// Polls the job for up to 4 s; never fails, "unknown_final_state" when nothing was learnt.
boost::asio::awaitable<std::string> watch_ipp_job(std::string printer_uri, std::int32_t job_id);
boost::asio::awaitable<std::string> watch_ipp_job_in(IppSession& session, std::string printer_uri,
                                                     std::int32_t job_id);

boost::asio::awaitable<Status<>> cancel_ipp_job(IppHttpClient& client, std::string printer_uri,
                                                std::optional<std::string> user_name,
                                                std::optional<IppCredentials> credentials,
                                                std::int32_t job_id);
boost::asio::awaitable<Status<>> cancel_ipp_job_in(IppSession& session, std::string printer_uri,
                                                   std::optional<std::string> user_name,
                                                   std::optional<IppCredentials> credentials,
                                                   std::int32_t job_id);

// Cancel-Job naming the job by its job-uri, for a printer that gave no job-id. The request
// still goes to the printer URI's endpoint; the job-uri is only the target attribute.
boost::asio::awaitable<Status<>> cancel_ipp_job_by_uri_in(IppSession& session, std::string printer_uri,
                                                          std::string job_uri,
                                                          std::optional<std::string> user_name,
                                                          std::optional<IppCredentials> credentials);

// The cancel command's part: a 10 s client, no user, the job number its ownership check read
// (positive_ipp_job_id).
boost::asio::awaitable<Status<>> cancel_ipp_job_command(std::string route_uri, std::int32_t job_id);

}  // namespace tolv
