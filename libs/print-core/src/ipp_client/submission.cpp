/*
 * Submits one document to a printer over IPP and yields the job id, or an error. Submitter first
 * refuses secrets on a route without TLS, then runs Validate-Job if it is wanted or a PIN is
 * present, then Print-Job; two Print-Job statuses switch to Create-Job followed by Send-Document.
 * The steps share one session, one set of credentials and one ticket, fixed at construction.
 * Errors built by the functions ending in _stop mark points where the printer may already hold a
 * job, so sending again could print twice.
 */
#include "print_core/ipp_client/submission.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/ipp_status.hpp"
#include "print_core/ipp_client/ipp_values.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

namespace asio = boost::asio;
using JobIdResult = Result<std::optional<std::string>>;

// Statuses taken to mean that nothing was queued, so print_job and create_job answer with a plain
// error. For example 0x0403 matches, while 0x0402 does not and ends in the _stop error of the
// general failure branch.
bool in_before_queuing_set(std::uint16_t status) {
  return status == 0x0400 || status == 0x0401 || status == 0x0403 || status == 0x040A || status == 0x040B;
}

// Print-Job statuses that lead to a second route: the job is created without its document, and the
// document follows in a separate request.
bool in_create_job_fallback_set(std::uint16_t status) {
  return status == kIppStatusRequestEntityTooLong || status == kIppStatusOperationNotSupported;
}

std::uint16_t reply_status(const IppReply& reply) { return reduce_ipp_status(reply.status); }

// Either member may be empty. print_job accepts a reply that has one of them, while create_job
// cannot go on without a usable job_id.
struct JobIdentifiers {
  std::optional<std::string> job_id;
  std::optional<std::string> job_uri;
};

// Reads the first job group; a reply without one gives two empty members, which callers handle as
// a job that cannot be named.
JobIdentifiers job_identifiers(const IppReply& reply) {
  JobIdentifiers ids;
  const IppReplyGroup* job = first_reply_group(reply, IPP_TAG_JOB);
  if (job == nullptr) return ids;
  // A job-id counts when it is exactly one integer, so integer 42 becomes "42", while two values
  // or another tag leave job_id empty.
  if (const IppAttribute* id = find_in_group(*job, "job-id");
      id != nullptr && id->values.size() == 1 && id->values[0].tag == IPP_TAG_INTEGER) {
    ids.job_id = std::to_string(id->values[0].integer);
  }
  if (const IppAttribute* uri = find_in_group(*job, "job-uri")) ids.job_uri = ipp_value_to_string(uri);
  return ids;
}

class Submitter {
 public:
  // The flags and credentials are worked out once from in_, so in_ must not change afterwards or
  // they would no longer match it.
  Submitter(IppSession& session, IppSubmission submission) : session_(session), in_(std::move(submission)) {
    pin_present_ = print_ticket_has_job_password(in_.ticket);
    // An empty password counts as no password and does not by itself demand TLS.
    password_set_ = in_.ticket.password && !in_.ticket.password->empty();
    // The user name is trimmed for the credentials and the password is kept as given: " ann "
    // becomes "ann", and a name of blanks gives no credentials at all.
    if (in_.ticket.username) {
      const std::string_view user = trim_white_space(*in_.ticket.username);
      if (!user.empty()) credentials_ = IppCredentials{std::string(user), in_.ticket.password.value_or("")};
    }
    secure_uri_ = uri_has_tls_scheme(trim_white_space(in_.printer_uri));
  }

  asio::awaitable<JobIdResult> run() {
    // This check stands before the first exchange, so neither a PIN nor a password leaves the
    // machine on an unencrypted route. A password without a user name is refused too, although it
    // would form no credentials.
    if ((pin_present_ || password_set_) && !secure_uri_) {
      co_return fail(
          error_record_new(ErrorKind::RefusedInput,
                           "Credentials and Secure Print PIN require encrypted IPPS (TLS); refusing "
                           "plaintext transmission.",
                           "ipp_client TLS guard rejected non-TLS route with PIN/password"));
    }
    // A PIN forces the preflight even when the caller did not ask for it, because Validate-Job can
    // show that the printer ignores the PIN before the document is sent.
    if (in_.preflight || pin_present_) {
      auto preflight = co_await validate_job();
      if (!preflight) co_return fail(std::move(preflight.error()));
    }
    co_return co_await print_job();
  }

 private:
  // with_document_format is true for Validate-Job and Print-Job. Create-Job passes false, since
  // its document comes later and send_document states the format there.
  Result<std::string> job_request(std::uint16_t operation, bool with_document_format) {
    auto request = build_ipp_request(operation, in_.printer_uri, in_.ticket.username);
    if (!request) return fail(std::move(request.error()));
    add_print_job_attributes(request->get(), in_.ticket, in_.document_format, in_.job_name,
                             with_document_format);
    return encode(request->get());
  }

  // Takes a borrowed pointer; the handle in the calling method keeps ownership of the request.
  Result<std::string> encode(ipp_t* request) {
    auto bytes = encode_ipp_message(request);
    if (!bytes) {
      return fail(error_record_with_detail(ErrorKind::BadAddressOrClient, "Could not build IPP request.",
                                           fmt::format("encode IPP request: {}", bytes.error())));
    }
    return std::move(*bytes);
  }

  // Builds a new exchange for each attempt, since sending consumes it, while the encoded request
  // stays with the caller for the next try. The two flags are separate because Create-Job is a
  // submission without a document; Validate-Job sets neither, and Print-Job and Send-Document set
  // both.
  IppExchangeRequest exchange(const std::string& request, bool with_document, bool is_submission) const {
    IppExchangeRequest out;
    out.printer_uri = in_.printer_uri;
    out.request = request;
    if (with_document) out.document = in_.document;
    out.credentials = credentials_;
    out.is_submission = is_submission;
    return out;
  }

  // Sends the same bytes again while the printer answers busy, after each delay in turn.
  template <std::size_t N>
  asio::awaitable<Result<IppReply>> with_busy_retry(const std::array<int, N>& delays,
                                                    const std::string& request, bool with_document,
                                                    bool is_submission) {
    // This error comes back when the list of delays is empty, because the loop then sends nothing.
    Result<IppReply> outcome = fail(error_record_new(ErrorKind::Submission, "No exchange was made.", ""));
    // Each delay stands for one attempt. With delays 0, 500 and 1000 there are at most three
    // sends: one at once, one 500 ms after the first busy reply and one 1000 ms after the second.
    for (int delay : delays) {
      if (delay != 0) co_await session_.pause(std::chrono::milliseconds(delay));
      outcome = co_await session_.send(exchange(request, with_document, is_submission));
      // A failed exchange ends the loop as well, because a lost reply does not prove that the
      // printer dropped the job. If the last attempt is still busy, that busy reply is returned
      // and the caller words the error.
      if (!outcome || reply_status(*outcome) != kIppStatusServerErrorBusy) break;
    }
    co_return outcome;
  }

  // Errs towards refusal: with a PIN present, the ignored-or-substituted status is enough, even if
  // the reply does not say which attribute was ignored. Without a PIN the result is false.
  bool ignored_pin(const IppReply& reply, std::uint16_t status) const {
    return pin_present_ && (status == kIppStatusOkIgnoredOrSubstituted || reply_ignores_job_password(reply));
  }

  // Tests the job settings without sending the document. An ok result lets run() go on to
  // print_job, and an error ends the submission.
  asio::awaitable<Status<>> validate_job() {
    auto request = job_request(kIppValidateJob, true);
    if (!request) co_return fail(std::move(request.error()));
    auto outcome = co_await with_busy_retry(kPreflightRetryDelaysMs, *request, false, false);
    // A decode failure is recognised by a phrase in the error's detail text, so rewording it where
    // it is produced would turn the tolerated case into a failure.
    if (!outcome) {
      // Without a PIN a printer that cannot even parse Validate-Job may still print.
      if (!pin_present_ && outcome.error().detail.find("IPP decode error") != std::string::npos) co_return ok;
      co_return fail(std::move(outcome.error()));
    }
    const std::uint16_t status = reply_status(*outcome);
    const std::string_view name = ipp_status_name(status);
    // Must come before the success test, since a printer can report success while saying that it
    // ignored attributes.
    if (ignored_pin(*outcome, status)) {
      co_return fail(
          error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                   "Printer ignored Secure Print PIN (job-password) during preflight; "
                                   "refusing to print confidential document in the clear.",
                                   fmt::format("Validate-Job rejected/ignored PIN (status={})", name)));
    }
    if (ipp_status_is_success(status)) co_return ok;
    // A printer that lacks Validate-Job, or rejects the protocol version, may still print, so the
    // check is skipped for ordinary jobs. With a PIN the same answer falls through to the
    // rejection below, as PIN support stays unproven.
    if ((status == kIppStatusOperationNotSupported || status == kIppStatusVersionNotSupported) &&
        !pin_present_) {
      co_return ok;
    }
    // Reached after the retries in with_busy_retry are used up.
    if (status == kIppStatusServerErrorBusy) {
      co_return fail(error_record_new(ErrorKind::CapabilityOrPreflight,
                                      "Printer is currently busy with another job; please retry in a moment.",
                                      "Validate-Job status=ServerErrorBusy"));
    }
    co_return fail(
        error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                 fmt::format("Printer rejected print settings during preflight ({}).", name),
                                 fmt::format("Validate-Job rejected: {}", name)));
  }

  // Cancels the job a PIN-ignoring printer queued, by job-id or else by job-uri; true when
  // a Cancel-Job was sent at all (its outcome does not matter: the job stops for review).
  asio::awaitable<bool> cancel_ignored_pin_job(const JobIdentifiers& ids) {
    // An id that parse_ipp_job_id rejects does not end the attempt; control falls through to the
    // job-uri.
    if (ids.job_id) {
      if (const auto id = parse_ipp_job_id(*ids.job_id)) {
        (void)co_await cancel_ipp_job_in(session_, in_.printer_uri, in_.ticket.username, credentials_, *id);
        co_return true;
      }
    }
    if (ids.job_uri && !ids.job_uri->empty()) {
      auto cancelled = co_await cancel_ipp_job_by_uri_in(session_, in_.printer_uri, *ids.job_uri,
                                                         in_.ticket.username, credentials_);
      // A job-uri too long to send is no attempt.
      co_return cancelled || cancelled.error().kind != ErrorKind::BadAddressOrClient;
    }
    // With false, print_job tells the user that there was no job to cancel instead of claiming an
    // attempt.
    co_return false;
  }

  // Sends settings and document in one request, then sorts the reply from "surely not queued" to
  // "queued". The order of the tests matters: the refusals, the fallback and busy have to be
  // picked out before the general failure branch, which assumes that the printer may have kept the
  // job.
  asio::awaitable<JobIdResult> print_job() {
    auto request = job_request(kIppPrintJob, true);
    if (!request) co_return fail(std::move(request.error()));
    auto outcome = co_await with_busy_retry(kPrintJobRetryDelaysMs, *request, true, true);
    if (!outcome) co_return fail(std::move(outcome.error()));
    const std::uint16_t status = reply_status(*outcome);
    const std::string_view name = ipp_status_name(status);
    if (in_before_queuing_set(status)) {
      co_return fail(error_record_with_detail(
          ErrorKind::Submission, fmt::format("Printer declined print job before queuing ({}).", name),
          fmt::format("Print-Job pre-queue rejection={}", name)));
    }
    // Happens before any job is known to exist, so the second route starts afresh with its own
    // request.
    if (in_create_job_fallback_set(status)) co_return co_await create_job();
    if (status == kIppStatusServerErrorBusy) {
      co_return fail(error_record_new(
          ErrorKind::Submission, "Printer remained busy with another job and did not accept this job yet.",
          "Print-Job status=ServerErrorBusy after retries"));
    }
    // The document has already been sent and the status does not rule out a queued job, hence the
    // _stop error.
    if (!ipp_status_is_success(status)) {
      co_return fail(error_record_with_detail_stop(
          ErrorKind::Submission, fmt::format("Printer returned {} after receiving the print job.", name),
          fmt::format("Print-Job status={}", name)));
    }
    const JobIdentifiers ids = job_identifiers(*outcome);
    // Tested before the check for missing identifiers, so that a printer which ignored the PIN and
    // named no job is still reported as a PIN failure.
    if (ignored_pin(*outcome, status)) {
      const bool cancel_sent = co_await cancel_ignored_pin_job(ids);
      // Only claim the cancel when one was sent.
      co_return fail(error_record_with_detail_stop(
          ErrorKind::Submission,
          cancel_sent
              ? "Printer ignored Secure Print PIN (job-password); attempted to cancel job. Check the printer "
                "tray."
              : "Printer ignored Secure Print PIN (job-password) and named no job to cancel. Check the "
                "printer tray.",
          fmt::format("Print-Job ignored PIN (status={})", name)));
    }
    // Success without an id or a URI leaves the job untraceable, so this is an error although the
    // page may print.
    if (!ids.job_id && !ids.job_uri) {
      co_return fail(error_record_new_stop(
          ErrorKind::Submission, "Printer replied without a job ID; check the printer before retrying.",
          "Print-Job response missing job-id and job-uri"));
    }
    // An empty optional here is still a success: the printer accepted the job but gave just a
    // job-uri, or a job-id in an unusable form next to one.
    co_return ids.job_id;
  }

  // Opens an empty job and hands its id to send_document. There is no busy retry on this route; a
  // busy reply is reported at once.
  asio::awaitable<JobIdResult> create_job() {
    auto request = job_request(kIppCreateJob, false);
    if (!request) co_return fail(std::move(request.error()));
    auto outcome = co_await session_.send(exchange(*request, false, true));
    if (!outcome) co_return fail(std::move(outcome.error()));
    const std::uint16_t status = reply_status(*outcome);
    const std::string_view name = ipp_status_name(status);
    if (in_before_queuing_set(status) || status == kIppStatusServerErrorBusy) {
      co_return fail(error_record_with_detail(ErrorKind::JobCreation,
                                              fmt::format("Printer declined Create-Job ({}).", name),
                                              fmt::format("Create-Job status={}", name)));
    }
    // The printer may have created the job despite this status, so the user is asked to look
    // before trying again.
    if (!ipp_status_is_success(status)) {
      co_return fail(error_record_with_detail_stop(
          ErrorKind::JobCreation,
          fmt::format("Printer returned {} during Create-Job; check the printer before retrying.", name),
          fmt::format("Create-Job uncertain status={}", name)));
    }
    const JobIdentifiers ids = job_identifiers(*outcome);
    // Send-Document addresses the job by number, so a job-uri alone is not enough here, unlike in
    // print_job.
    const std::optional<std::int32_t> job_id = ids.job_id ? parse_ipp_job_id(*ids.job_id) : std::nullopt;
    if (!job_id) {
      co_return fail(error_record_new_stop(ErrorKind::JobCreation, "Printer created a job without a job ID.",
                                           "Create-Job missing job-id"));
    }
    // Runs before send_document, so the content of a PIN job stays here when the PIN is ignored.
    // The result of the cancel is dropped because the submission fails either way.
    if (ignored_pin(*outcome, status)) {
      (void)co_await cancel_ipp_job_in(session_, in_.printer_uri, in_.ticket.username, credentials_, *job_id);
      co_return fail(
          error_record_with_detail_stop(ErrorKind::JobCreation,
                                        "Printer ignored Secure Print PIN (job-password) during Create-Job; "
                                        "aborted before sending document.",
                                        fmt::format("Create-Job ignored PIN (status={})", name)));
    }
    // The number goes into the next request and the text becomes the result returned to the
    // caller.
    co_return co_await send_document(*job_id, *ids.job_id);
  }

  // Second half of the split route. A job already exists on the printer at this point, so failures
  // of the exchange and bad statuses both give _stop errors.
  asio::awaitable<JobIdResult> send_document(std::int32_t job_id, std::string job_id_text) {
    auto request = build_ipp_request(kIppSendDocument, in_.printer_uri, in_.ticket.username);
    if (!request) co_return fail(std::move(request.error()));
    add_job_id(request->get(), job_id);
    // Marks this document as the last one, which tells the printer that the job is complete and
    // need not wait for more.
    ippAddBoolean(request->get(), IPP_TAG_OPERATION, "last-document", 1);
    // A format name longer than the limit is left out and the request is sent without it; one of
    // exactly the limit is still included.
    if (in_.document_format.size() <= kIppMaxNameBytes) {
      ippAddString(request->get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   in_.document_format.c_str());
    }
    auto bytes = encode(request->get());
    if (!bytes) co_return fail(std::move(bytes.error()));
    auto outcome = co_await session_.send(exchange(*bytes, true, true));
    // The message names the job number because a job without its document may be left in the queue
    // for the user to find.
    if (!outcome) {
      co_return fail(error_record_with_detail_stop(
          ErrorKind::Submission,
          fmt::format(
              "Job #{} was created on the printer, but sending document bytes failed; check the printer "
              "queue before retrying.",
              job_id),
          fmt::format("Send-Document after Create-Job #{}: {}", job_id, outcome.error().detail)));
    }
    const std::uint16_t status = reply_status(*outcome);
    if (!ipp_status_is_success(status)) {
      const std::string_view name = ipp_status_name(status);
      co_return fail(error_record_with_detail_stop(
          ErrorKind::Submission, fmt::format("Printer returned {} while sending document bytes.", name),
          fmt::format("Send-Document status={}", name)));
    }
    co_return std::optional<std::string>(std::move(job_id_text));
  }

  // Held by reference, so the session must outlive the Submitter and its running coroutine.
  IppSession& session_;
  IppSubmission in_;
  bool pin_present_ = false;
  bool password_set_ = false;
  bool secure_uri_ = false;
  // Empty when the user name is missing or blank, even if a password is set; exchange() copies it
  // into each request.
  std::optional<IppCredentials> credentials_;
};

}  // namespace

// Looks in the unsupported-attributes groups, where a printer returns what it did not honour.
// Names are compared in lower case, and either of the two is enough. The same name in another
// group is not counted.
bool reply_ignores_job_password(const IppReply& reply) {
  for (const IppReplyGroup& group : reply.groups) {
    if (group.tag != IPP_TAG_UNSUPPORTED_GROUP) continue;
    for (const IppAttribute& attribute : group.attributes) {
      const std::string name = ascii_lowercase(attribute.name);
      if (name == "job-password" || name == "job-password-encryption") return true;
    }
  }
  return false;
}

// The Submitter lives in this coroutine's frame, and run() works on it across suspensions.
// Returning the awaitable without awaiting it would leave run() with a destroyed object.
asio::awaitable<JobIdResult> run_ipp_submission(IppSession& session, IppSubmission submission) {
  Submitter submitter(session, std::move(submission));
  co_return co_await submitter.run();
}

// The parameters are taken by value so that they live in the coroutine frame while it is
// suspended.
asio::awaitable<JobIdResult> submit_ipp_job(SharedBytes document, std::chrono::nanoseconds timeout,
                                            std::string printer_uri, std::string document_format,
                                            std::string job_name, PrintTicket ticket, bool preflight) {
  // Must come before the submission is built, because printer_uri is moved from there.
  auto client = new_ipp_http_client(printer_uri, timeout);
  if (!client) co_return fail(std::move(client.error()));
  HttpIppSession session(*client);
  // The values are matched to members by position. Three neighbours are strings, so swapping two
  // of them would still compile.
  IppSubmission submission{std::move(document), std::move(printer_uri), std::move(document_format),
                           std::move(job_name), std::move(ticket),      preflight};
  co_return co_await run_ipp_submission(session, std::move(submission));
}

}  // namespace tolv
