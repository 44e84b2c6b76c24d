/*
 * Polls a print job until it reaches a final state, and cancels jobs by id or by URI. The
 * functions ending in _in do the work on a session supplied by the caller, while the others open a
 * client or session and delegate to them. A watch treats a failed request as no news and tries
 * again until its budget is spent; a cancel sends one request through the session and returns the
 * first error it meets. Sessions and clients passed by reference must outlive the coroutine that
 * uses them.
 */
#include "print_core/ipp_client/job_watch.hpp"

#include <fmt/format.h>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/ipp_status.hpp"
#include "print_core/ipp_client/ipp_values.hpp"

namespace tolv {
namespace {

namespace asio = boost::asio;

// Starting value of a watch, and the answer for a job state that is missing or cannot be read.
constexpr std::string_view kUnknownFinalState = "unknown_final_state";

// The watch client's time-out: the budget kept within 250 ms and 5 s.
constexpr std::chrono::nanoseconds watch_client_timeout() {
  // A budget of 60 s gives 5 s, so that a single unanswered request does not take up the whole
  // watch, and one of 100 ms gives 250 ms.
  constexpr std::chrono::nanoseconds budget = kJobWatchBudget;
  constexpr std::chrono::nanoseconds low = std::chrono::milliseconds(250);
  constexpr std::chrono::nanoseconds high = std::chrono::seconds(5);
  return budget < low ? low : (budget > high ? high : budget);
}

// Gives encoding failures the same kind and headline as an overlong URI, with the encoder's
// message as detail.
Result<std::string> encode_or_error(ipp_t* request) {
  auto bytes = encode_ipp_message(request);
  if (!bytes) {
    return fail(error_record_with_detail(ErrorKind::BadAddressOrClient, "Could not build IPP request.",
                                         fmt::format("encode IPP request: {}", bytes.error())));
  }
  return std::move(*bytes);
}

// Shared last step of both cancel functions. The printer URI is taken by reference, which works
// because the callers await this directly and their own copy stays in their coroutine frame.
asio::awaitable<Status<>> send_cancel(IppSession& session, const std::string& printer_uri,
                                      std::string request, std::optional<IppCredentials> credentials,
                                      std::string job_label) {
  IppExchangeRequest exchange;
  exchange.printer_uri = printer_uri;
  exchange.request = std::move(request);
  exchange.credentials = std::move(credentials);
  exchange.is_submission = false;
  auto reply = co_await session.send(std::move(exchange));
  if (!reply) co_return fail(std::move(reply.error()));
  // Reduced before use so that the success test and the name in the error refer to the same code.
  // A reply of 0x0406 for job 12 reads "Printer could not cancel job #12 (ClientErrorNotFound)."
  const std::uint16_t status = reduce_ipp_status(reply->status);
  if (ipp_status_is_success(status)) co_return ok;
  const std::string_view name = ipp_status_name(status);
  co_return fail(error_record_with_detail(
      ErrorKind::Submission, fmt::format("Printer could not cancel job {} ({}).", job_label, name),
      fmt::format("Cancel-Job status={}", name)));
}

}  // namespace

std::string job_state_text(const IppAttribute* job_state) {
  if (job_state == nullptr || job_state->values.empty()) return std::string(kUnknownFinalState);
  // Several values make a 1setOf, which reads as its text like any other kind of value.
  if (is_single_number(job_state)) {
    // These are the job-state enum values of RFC 8011. The printer-state enum uses some of the
    // same numbers for other states.
    switch (job_state->values[0].integer) {
      case 3:
        return "pending";
      case 4:
        return "pending-held";
      case 5:
        return "processing";
      case 6:
        return "processing-stopped";
      case 7:
        return "canceled";
      case 8:
        return "aborted";
      case 9:
        return "completed";
      default:
        return std::string(kUnknownFinalState);
    }
  }
  // Here the first value is given as plain text: a set that starts with 9 reads "9", not
  // "completed", and so does not count as final.
  return ipp_value_to_string(job_state).value_or(std::string(kUnknownFinalState));
}

// Compares with the exact names from job_state_text, so the two must change together.
bool is_terminal_job_state(std::string_view state) {
  return state == "completed" || state == "canceled" || state == "aborted";
}

// Returns the last state seen, which is not a final one if the budget runs out first. The URI is
// taken by value because the coroutine needs it across every suspension.
asio::awaitable<std::string> watch_ipp_job_in(IppSession& session, std::string printer_uri,
                                              std::int32_t job_id) {
  // The deadline is tested only between rounds, so a request or pause that has begun can run past
  // it.
  const auto deadline = session.now() + kJobWatchBudget;
  std::string state(kUnknownFinalState);
  while (session.now() < deadline) {
    // A failure to build, encode or send, or a reply without a job group, falls through to the
    // pause and leaves state as it was. After "processing" and then only failed rounds the result
    // is still "processing".
    if (auto request = build_ipp_request(kIppGetJobAttributes, printer_uri, std::nullopt)) {
      add_job_id(request->get(), job_id);
      if (auto bytes = encode_ipp_message(request->get())) {
        IppExchangeRequest exchange;
        exchange.printer_uri = printer_uri;
        exchange.request = std::move(*bytes);
        auto reply = co_await session.send(std::move(exchange));
        if (reply) {
          if (const IppReplyGroup* job = first_reply_group(*reply, IPP_TAG_JOB)) {
            state = job_state_text(find_in_group(*job, "job-state"));
            // Leaves before the pause, so a final state is returned at once.
            if (is_terminal_job_state(state)) break;
          }
        }
      }
    }
    // Also runs after a failed round, which keeps an unreachable printer from being polled in a
    // tight loop.
    co_await session.pause(kJobWatchPollPause);
  }
  co_return state;
}

asio::awaitable<std::string> watch_ipp_job(std::string printer_uri, std::int32_t job_id) {
  auto client = new_ipp_http_client(printer_uri, watch_client_timeout());
  // The watch reports only a state text, so a client that cannot be created looks like an unknown
  // state to the caller.
  if (!client) co_return std::string(kUnknownFinalState);
  HttpIppSession session(*client);
  // Awaited here instead of handing the awaitable back, because client and session live in this
  // frame and must last until the watch ends.
  co_return co_await watch_ipp_job_in(session, std::move(printer_uri), job_id);
}

// Names the job by printer-uri and job-id. An error from building or encoding is returned before
// anything is sent.
asio::awaitable<Status<>> cancel_ipp_job_in(IppSession& session, std::string printer_uri,
                                            std::optional<std::string> user_name,
                                            std::optional<IppCredentials> credentials, std::int32_t job_id) {
  auto request = build_ipp_request(kIppCancelJob, printer_uri, user_name);
  if (!request) co_return fail(std::move(request.error()));
  add_job_id(request->get(), job_id);
  auto bytes = encode_or_error(request->get());
  if (!bytes) co_return fail(std::move(bytes.error()));
  co_return co_await send_cancel(session, printer_uri, std::move(*bytes), std::move(credentials),
                                 fmt::format("#{}", job_id));
}

// The printer URI still has to parse and still decides where the request is sent, although the
// message itself names only the job URI.
asio::awaitable<Status<>> cancel_ipp_job_by_uri_in(IppSession& session, std::string printer_uri,
                                                   std::string job_uri, std::optional<std::string> user_name,
                                                   std::optional<IppCredentials> credentials) {
  auto request = build_ipp_request(kIppCancelJob, printer_uri, user_name);
  if (!request) co_return fail(std::move(request.error()));
  if (job_uri.size() > kIppMaxUriBytes) {
    co_return fail(
        error_record_with_detail(ErrorKind::BadAddressOrClient, "Could not build IPP request.",
                                 fmt::format("new IPP request: job-uri of {} bytes exceeds the {}-byte "
                                             "limit of uri values",
                                             job_uri.size(), kIppMaxUriBytes)));
  }
  // RFC 8011 names the target by printer-uri and job-id or by job-uri alone.
  if (ipp_attribute_t* target = ippFindAttribute(request->get(), "printer-uri", IPP_TAG_URI)) {
    ippDeleteAttribute(request->get(), target);
  }
  ippAddString(request->get(), IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job_uri.c_str());
  auto bytes = encode_or_error(request->get());
  if (!bytes) co_return fail(std::move(bytes.error()));
  co_return co_await send_cancel(session, printer_uri, std::move(*bytes), std::move(credentials), job_uri);
}

asio::awaitable<Status<>> cancel_ipp_job(IppHttpClient& client, std::string printer_uri,
                                         std::optional<std::string> user_name,
                                         std::optional<IppCredentials> credentials, std::int32_t job_id) {
  HttpIppSession session(client);
  co_return co_await cancel_ipp_job_in(session, std::move(printer_uri), std::move(user_name),
                                       std::move(credentials), job_id);
}

// Passes neither user name nor credentials, so the requesting user comes from the USER variable or
// the fixed default.
asio::awaitable<Status<>> cancel_ipp_job_command(std::string route_uri, std::int32_t job_id) {
  auto client = new_ipp_http_client(route_uri, kCancelCommandTimeout);
  if (!client) co_return fail(std::move(client.error()));
  co_return co_await cancel_ipp_job(*client, std::move(route_uri), std::nullopt, std::nullopt, job_id);
}

}  // namespace tolv
