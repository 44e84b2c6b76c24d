/*
 * Runs print submissions against scripted printer replies and checks the result, the requests sent
 * and the pauses taken. A test fills the session's script in the order the exchanges should
 * happen, then submit() drives the coroutine to its end and the records in the session are
 * compared. Answers are not tied to an operation, so with preflight the first goes to Validate-Job
 * and the next to Print-Job; fallback and cancel requests take later ones. Errors are matched on
 * their exact text, and before_effect separates refusals that left no job behind from outcomes
 * where the printer may hold one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/submission.hpp"
#include "scripted_session.hpp"

namespace tolv {
namespace {

using ipp_test::failure;
using ipp_test::job_reply;
using ipp_test::reply_with;
using ipp_test::run_sync;
using ipp_test::ScriptedSession;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint16_t kOk = 0x0000;
// A success status, but with a PIN in the ticket it is taken to mean that the printer dropped the
// PIN. Without a PIN the submission goes on as after kOk.
constexpr std::uint16_t kIgnored = 0x0001;
constexpr std::uint16_t kBusy = 0x0507;

const std::string kDocument = "%PDF-1.7 document bytes";

// Sets no user, password or PIN, so a test that needs a secret adds it and the others are
// untouched by the PIN rules.
PrintTicket ticket() {
  PrintTicket t;
  t.file_path = "/tmp/report.pdf";
  t.copies = 1;
  t.sides = "one-sided";
  t.media = "iso_a4_210x297mm";
  t.color_mode = "auto";
  t.orientation = 3;
  return t;
}

PrintTicket pin_ticket() {
  PrintTicket t = ticket();
  t.job_password = "4711";
  return t;
}

// The ticket and URI are moved into the submission, while the session stays with the caller, who
// reads its records afterwards. With preflight left true, the script needs an answer for
// Validate-Job before the one for Print-Job.
Result<std::optional<std::string>> submit(ScriptedSession& session, PrintTicket t,
                                          std::string uri = "ipps://printer.local/ipp/print",
                                          bool preflight = true) {
  IppSubmission submission{kDocument,    std::move(uri), "application/pdf",
                           "report.pdf", std::move(t),   preflight};
  return run_sync(run_ipp_submission(session, std::move(submission)));
}

// The flag picks the side of the job hand-over. The preflight form may be passed over when there
// is no PIN; the submission form means the printer already had the job, so it ends the run.
ErrorRecord decode_failure(bool submission) {
  return submission ? error_record_with_detail_stop(
                          ErrorKind::Submission, "Printer sent an unreadable reply after receiving the job.",
                          "IPP decode error: malformed")
                    : error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                               "Printer did not return a valid IPP response.",
                                               "IPP decode error: malformed");
}

void expect_error(const Result<std::optional<std::string>>& result, std::string_view message,
                  std::string_view detail, ErrorKind kind, bool before_effect) {
  // A failed ASSERT leaves only this helper, before error() is read on a success. The caller
  // carries on, so its later checks must not rely on an error being there.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().detail, detail);
  EXPECT_EQ(result.error().kind, kind);
  EXPECT_EQ(result.error().before_effect, before_effect);
  EXPECT_EQ(result.error().http_status, std::nullopt);
  EXPECT_FALSE(result.error().timed_out);
}

TEST(SubmitIppJob, PreflightThenPrintJobReturnsTheJobId) {
  ScriptedSession session;
  session.script = {reply_with(kOk), job_reply(kOk, 17, "ipp://p/jobs/17")};
  PrintTicket t = ticket();
  // The padded name must arrive trimmed both in requesting-user-name and in the credentials.
  t.username = "  jane ";
  t.password = "pw";
  auto result = submit(session, t);
  ASSERT_TRUE(result.has_value());
  // The reply holds a job-id and a job-uri; the id is what comes back, as text.
  EXPECT_EQ(*result, "17");
  EXPECT_THAT(session.operations(), ElementsAre(kIppValidateJob, kIppPrintJob));
  const auto& validate = session.sent[0];
  const auto& print = session.sent[1];
  // Validate-Job describes the job without creating one, so it carries the format but no bytes and
  // does not count as a submission.
  EXPECT_FALSE(validate.document);
  EXPECT_FALSE(validate.is_submission);
  EXPECT_EQ(print.document, kDocument);
  EXPECT_TRUE(print.is_submission);
  EXPECT_EQ(validate.value(IPP_TAG_OPERATION, "document-format"), "application/pdf");
  EXPECT_EQ(print.value(IPP_TAG_OPERATION, "requesting-user-name"), "jane");
  for (const auto& sent : session.sent) {
    ASSERT_TRUE(sent.credentials);
    EXPECT_EQ(sent.credentials->user, "jane");
    EXPECT_EQ(sent.credentials->password, "pw");
  }
  EXPECT_THAT(session.pauses, IsEmpty());
}

TEST(SubmitIppJob, PlaintextGuardForSecrets) {
  struct Case {
    std::optional<std::string> password;
    std::optional<std::string> pin;
    std::string uri;
    bool refused;
  };
  const Case cases[] = {
      {"pw", std::nullopt, "ipp://printer.local/ipp/print", true},
      {std::nullopt, "1234", "  IPP://printer.local/", true},
      {std::nullopt, "1234", "http://printer.local:631/", true},
      {"", std::nullopt, "ipp://printer.local/ipp/print", false},  // an empty password is no secret
      {std::nullopt, "   ", "ipp://printer.local/ipp/print", false},
      {"pw", "1234", " IPPS://printer.local/", false},
      {"pw", std::nullopt, "HTTPS://printer.local/", false},
  };
  for (const Case& c : cases) {
    ScriptedSession session;
    // Refused cases get a full success script too, so a guard that let one through would show as a
    // success, not as a missing answer.
    session.script = {reply_with(kOk), job_reply(kOk, 1)};
    PrintTicket t = ticket();
    t.username = "jane";
    t.password = c.password;
    t.job_password = c.pin;
    auto result = submit(session, t, c.uri);
    if (c.refused) {
      expect_error(
          result,
          "Credentials and Secure Print PIN require encrypted IPPS (TLS); refusing plaintext transmission.",
          "ipp_client TLS guard rejected non-TLS route with PIN/password", ErrorKind::RefusedInput, true);
      // Not even Validate-Job may go out, because credentials travel with every exchange.
      EXPECT_THAT(session.sent, IsEmpty()) << c.uri;
    } else {
      EXPECT_TRUE(result.has_value()) << c.uri;
      ASSERT_FALSE(session.sent.empty());
      // A user name alone is enough to make credentials; a missing password is then sent as an
      // empty one.
      EXPECT_EQ(session.sent[0].credentials->password, c.password.value_or(""));
    }
  }
}

TEST(SubmitIppJob, BusyRetries) {
  {
    ScriptedSession session;
    // Four busy answers are one try and three retries. The pause grows by 2000 ms each time, 2000,
    // 4000, 6000, and none follows the last refusal.
    session.script = {reply_with(kBusy), reply_with(kBusy), reply_with(kBusy), reply_with(kBusy)};
    expect_error(submit(session, ticket()),
                 "Printer is currently busy with another job; please retry in a moment.",
                 "Validate-Job status=ServerErrorBusy", ErrorKind::CapabilityOrPreflight, true);
    EXPECT_THAT(session.pauses, ElementsAre(milliseconds(2000), milliseconds(4000), milliseconds(6000)));
    EXPECT_EQ(session.sent.size(), 4u);
  }
  {
    ScriptedSession session;
    session.script = {reply_with(kBusy), reply_with(kOk), job_reply(kOk, 5)};
    EXPECT_EQ(submit(session, ticket()).value(), "5");
    EXPECT_THAT(session.pauses, ElementsAre(milliseconds(2000)));
  }
  {
    ScriptedSession session;
    // Print-Job waits 500 ms longer at each step than preflight does: 2500, 4500, 6500. One
    // Validate-Job and four Print-Jobs make the five requests. A busy printer has not taken the
    // job, so before_effect stays true even though the kind is Submission.
    session.script = {reply_with(kOk), reply_with(kBusy), reply_with(kBusy), reply_with(kBusy),
                      reply_with(kBusy)};
    expect_error(submit(session, ticket()),
                 "Printer remained busy with another job and did not accept this job yet.",
                 "Print-Job status=ServerErrorBusy after retries", ErrorKind::Submission, true);
    EXPECT_THAT(session.pauses, ElementsAre(milliseconds(2500), milliseconds(4500), milliseconds(6500)));
    ASSERT_EQ(session.sent.size(), 5u);
    // Every retry shares the one copy of the document the submission owns.
    ASSERT_NE(session.sent[1].document_bytes, nullptr);
    // Starts at 1 because request 0 is the Validate-Job without a document. The null check above
    // matters, since five null pointers would compare equal as well.
    for (std::size_t i = 1; i < 5; ++i) {
      EXPECT_EQ(session.sent[i].document, kDocument);
      EXPECT_EQ(session.sent[i].document_bytes, session.sent[1].document_bytes);
    }
  }
}

TEST(SubmitIppJob, PreflightOutcomes) {
  struct Case {
    const char* name;
    ipp_test::Answer preflight;
    bool pin;
    std::optional<std::string> message;  // none: goes on to Print-Job
  };
  // Without a PIN, preflight is advisory for 0x0501, 0x0503 and an unreadable reply: Print-Job
  // still follows. With a PIN the same answers stop the run, because nothing has confirmed that
  // the printer will honour it. A bad request or an unreachable printer stops it even without a
  // PIN.
  const Case cases[] = {
      {"not supported, no PIN", reply_with(0x0501), false, std::nullopt},
      {"version, no PIN", reply_with(0x0503), false, std::nullopt},
      {"undecodable, no PIN", failure(decode_failure(false)), false, std::nullopt},
      {"not supported, PIN", reply_with(0x0501), true,
       "Printer rejected print settings during preflight (ServerErrorOperationNotSupported)."},
      {"version, PIN", reply_with(0x0503), true,
       "Printer rejected print settings during preflight (ServerErrorVersionNotSupported)."},
      {"undecodable, PIN", failure(decode_failure(false)), true,
       "Printer did not return a valid IPP response."},
      {"bad request", reply_with(0x0400), false,
       "Printer rejected print settings during preflight (ClientErrorBadRequest)."},
      {"unreachable",
       failure(error_record_new(ErrorKind::ConnectOrTls, "Could not reach printer over IPP.", "refused")),
       false, "Could not reach printer over IPP."},
      {"PIN ignored status", reply_with(kIgnored), true,
       "Printer ignored Secure Print PIN (job-password) during preflight; refusing to print confidential "
       "document "
       "in the clear."},
      {"PIN unsupported attribute",
       reply_with(kOk,
                  [](ipp_t* r) {
                    // The status here is kOk, so the group alone must give the ignored PIN away.
                    // The name also differs in case and is the encryption attribute, not
                    // job-password itself; both must still match.
                    ippAddString(r, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "Job-Password-Encryption",
                                 nullptr, "none");
                  }),
       true,
       "Printer ignored Secure Print PIN (job-password) during preflight; refusing to print confidential "
       "document "
       "in the clear."},
      {"ignored status without PIN", reply_with(kIgnored), false, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedSession session;
    // Print-Job has an answer ready in every case, so a run that should have stopped but went on
    // would succeed and be caught below.
    session.script = {c.preflight, job_reply(kOk, 3)};
    auto result = submit(session, c.pin ? pin_ticket() : ticket());
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << c.name;
      EXPECT_THAT(session.operations(), ElementsAre(kIppValidateJob, kIppPrintJob)) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, *c.message) << c.name;
    EXPECT_TRUE(result.error().before_effect) << c.name;
    EXPECT_THAT(session.operations(), ElementsAre(kIppValidateJob)) << c.name;
  }
}

TEST(SubmitIppJob, PreflightOnlyWhenAskedOrWithPin) {
  ScriptedSession without;
  // Only one answer: an unwanted Validate-Job would use it up and leave Print-Job unscripted.
  without.script = {job_reply(kOk, 8)};
  EXPECT_EQ(submit(without, ticket(), "ipps://p/", false).value(), "8");
  EXPECT_THAT(without.operations(), ElementsAre(kIppPrintJob));

  ScriptedSession with_pin;
  with_pin.script = {reply_with(kOk), job_reply(kOk, 8)};
  // Preflight is switched off here, yet the PIN forces it.
  EXPECT_EQ(submit(with_pin, pin_ticket(), "ipps://p/", false).value(), "8");
  EXPECT_THAT(with_pin.operations(), ElementsAre(kIppValidateJob, kIppPrintJob));
}

TEST(SubmitIppJob, PrintJobStatuses) {
  struct Case {
    std::uint16_t status;
    std::string message;
    std::string detail;
    bool before_effect;
  };
  // The 0x04xx statuses here mean the job was declined before queuing, so before_effect is true.
  // After 0x0500 the printer may still hold the job, so it is false. 0x0003 lies in the success
  // range but is not a known status, and it is reported as an error instead of being taken as
  // accepted.
  const Case cases[] = {
      {0x0400, "Printer declined print job before queuing (ClientErrorBadRequest).",
       "Print-Job pre-queue rejection=ClientErrorBadRequest", true},
      {0x040A, "Printer declined print job before queuing (ClientErrorDocumentFormatNotSupported).",
       "Print-Job pre-queue rejection=ClientErrorDocumentFormatNotSupported", true},
      {0x0500, "Printer returned ServerErrorInternalError after receiving the print job.",
       "Print-Job status=ServerErrorInternalError", false},
      {0x0003, "Printer returned UnknownStatusCode after receiving the print job.",
       "Print-Job status=UnknownStatusCode", false},
  };
  for (const Case& c : cases) {
    ScriptedSession session;
    session.script = {reply_with(kOk), reply_with(c.status)};
    expect_error(submit(session, ticket()), c.message, c.detail, ErrorKind::Submission, c.before_effect);
  }
}

TEST(SubmitIppJob, PrintJobReplyIdentifiers) {
  ScriptedSession uri_only;
  // A job-uri alone proves that a job exists, so the outer result is a success while the inner
  // optional stays empty: there is no id to report.
  uri_only.script = {reply_with(kOk), job_reply(kOk, std::nullopt, "ipp://p/jobs/9")};
  auto result = submit(uri_only, ticket());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);

  ScriptedSession neither;
  // An accepted status with no identifier is an error, and before_effect is false because the job
  // may well be printing.
  neither.script = {reply_with(kOk), reply_with(kOk)};
  expect_error(submit(neither, ticket()),
               "Printer replied without a job ID; check the printer before retrying.",
               "Print-Job response missing job-id and job-uri", ErrorKind::Submission, false);

  // A job-id sent with several values is no integer: no job-id text.
  ScriptedSession several;
  several.script = {reply_with(kOk), reply_with(kOk, [](ipp_t* r) {
                      // Neither 7 nor 8 is picked. With no job-uri to fall back on, the outcome
                      // equals that of a reply without identifiers.
                      const int ids[] = {7, 8};
                      ippAddIntegers(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 2, ids);
                    })};
  expect_error(submit(several, ticket()),
               "Printer replied without a job ID; check the printer before retrying.",
               "Print-Job response missing job-id and job-uri", ErrorKind::Submission, false);

  ScriptedSession transport;
  transport.script = {reply_with(kOk), failure(decode_failure(true))};
  auto decode = submit(transport, ticket());
  ASSERT_FALSE(decode.has_value());
  EXPECT_EQ(decode.error(), decode_failure(true));  // passed on unchanged
}

TEST(SubmitIppJob, IgnoredPinCancelsTheJob) {
  const std::string cancel_claim =
      "Printer ignored Secure Print PIN (job-password); attempted to cancel job. Check the printer tray.";
  {
    ScriptedSession session;
    PrintTicket t = pin_ticket();
    t.username = "jane";
    // The cancel itself fails with "gone", and that error must not replace the one about the PIN.
    // The message says "attempted", which holds either way.
    session.script = {
        reply_with(kOk), job_reply(kIgnored, 42),
        failure(error_record_new(ErrorKind::ConnectOrTls, "Could not reach printer over IPP.", "gone"))};
    expect_error(submit(session, t), cancel_claim,
                 "Print-Job ignored PIN (status=SuccessfulOkIgnoredOrSubstitutedAttributes)",
                 ErrorKind::Submission, false);
    ASSERT_THAT(session.operations(), ElementsAre(kIppValidateJob, kIppPrintJob, kIppCancelJob));
    // The cancel repeats the job's user and credentials, since a printer may let only the owner
    // cancel a job.
    const auto& cancel = session.sent[2];
    EXPECT_EQ(cancel.value(IPP_TAG_OPERATION, "job-id"), "42");
    EXPECT_EQ(cancel.value(IPP_TAG_OPERATION, "requesting-user-name"), "jane");
    EXPECT_EQ(cancel.credentials->user, "jane");
    EXPECT_FALSE(cancel.document);
  }
  {
    // Only a job-uri: the cancel names the job by it, so the claim stays true.
    ScriptedSession session;
    session.script = {reply_with(kOk), job_reply(kIgnored, std::nullopt, "ipp://printer.local/jobs/77"),
                      reply_with(kOk)};
    expect_error(submit(session, pin_ticket()), cancel_claim,
                 "Print-Job ignored PIN (status=SuccessfulOkIgnoredOrSubstitutedAttributes)",
                 ErrorKind::Submission, false);
    ASSERT_THAT(session.operations(), ElementsAre(kIppValidateJob, kIppPrintJob, kIppCancelJob));
    const auto& cancel = session.sent[2];
    // The exchange still goes to the printer's own address; only the attribute naming the target
    // changes, with job-uri standing in place of printer-uri.
    EXPECT_EQ(cancel.printer_uri, "ipps://printer.local/ipp/print");
    EXPECT_EQ(cancel.value(IPP_TAG_OPERATION, "job-uri"), "ipp://printer.local/jobs/77");
    EXPECT_FALSE(cancel.value(IPP_TAG_OPERATION, "printer-uri"));
    // The target must come third, right after charset and natural language, as IPP requires of
    // operation attributes.
    EXPECT_EQ(tolv_test::seen_names(cancel.attributes)[2], "1:job-uri");
  }
  {
    // Nothing to cancel by: no Cancel-Job, and the message does not claim one.
    ScriptedSession session;
    // This reply lacks identifiers as well, but the dropped PIN takes precedence over the missing
    // job ID error.
    session.script = {reply_with(kOk), reply_with(kOk, [](ipp_t* r) {
                        ippAddString(r, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "job-password", nullptr,
                                     "x");
                      })};
    expect_error(
        submit(session, pin_ticket()),
        "Printer ignored Secure Print PIN (job-password) and named no job to cancel. Check the printer tray.",
        "Print-Job ignored PIN (status=SuccessfulOk)", ErrorKind::Submission, false);
    EXPECT_THAT(session.operations(), ElementsAre(kIppValidateJob, kIppPrintJob));
  }
}

TEST(SubmitIppJob, CreateJobFallback) {
  // Either status means Print-Job is not available in this form, so the job is created first and
  // the document sent second. 0x0408 must not be treated like other 0x04xx statuses such as
  // 0x0400, which end the submission.
  for (std::uint16_t fallback : {std::uint16_t{0x0408}, std::uint16_t{0x0501}}) {
    ScriptedSession session;
    session.script = {reply_with(kOk), reply_with(fallback), job_reply(kOk, 31), reply_with(kOk)};
    EXPECT_EQ(submit(session, ticket()).value(), "31");
    ASSERT_THAT(session.operations(),
                ElementsAre(kIppValidateJob, kIppPrintJob, kIppCreateJob, kIppSendDocument));
    const auto& create = session.sent[2];
    const auto& send = session.sent[3];
    // Create-Job carries the print settings but neither bytes nor format; the format moves to
    // Send-Document. It still counts as a submission because it makes a job on the printer.
    EXPECT_FALSE(create.document);
    EXPECT_TRUE(create.is_submission);
    EXPECT_FALSE(create.value(IPP_TAG_OPERATION, "document-format"));
    EXPECT_EQ(create.value(IPP_TAG_JOB, "media"), "iso_a4_210x297mm");
    // The exact list shows that the settings are not repeated with the document, and that a user
    // name is sent even though the ticket sets none.
    EXPECT_THAT(tolv_test::seen_names(send.attributes),
                ElementsAre("1:attributes-charset", "1:attributes-natural-language", "1:printer-uri",
                            "1:job-id", "1:requesting-user-name", "1:last-document", "1:document-format"));
    EXPECT_EQ(send.value(IPP_TAG_OPERATION, "job-id"), "31");
    EXPECT_EQ(send.value(IPP_TAG_OPERATION, "last-document"), "true");
    EXPECT_EQ(send.document, kDocument);
    EXPECT_TRUE(send.is_submission);
  }
}

TEST(SubmitIppJob, CreateJobOutcomes) {
  struct Case {
    const char* name;
    ipp_test::Answer create;
    // Left empty where the run must end at Create-Job; a Send-Document would then find no answer
    // and fail the test.
    std::optional<ipp_test::Answer> send;
    bool pin;
    std::string message;
    std::string detail;
    ErrorKind kind;
    bool before_effect;
  };
  // Only the detail of this record survives: it is appended after "Send-Document after Create-Job
  // #12:", while the message is replaced by one that names the job to look for.
  const ErrorRecord broken = error_record_with_detail_stop(
      ErrorKind::Submission,
      "Connection interrupted while sending print job; check the printer before retrying.",
      "connection reset by peer");
  // Unlike Print-Job, Create-Job is not retried when busy. A job-uri alone is not enough here
  // either, because Send-Document needs the job-id. Once job 12 exists, any failure to send leaves
  // it in the queue, so before_effect is false.
  const Case cases[] = {
      {"busy", reply_with(kBusy), std::nullopt, false, "Printer declined Create-Job (ServerErrorBusy).",
       "Create-Job status=ServerErrorBusy", ErrorKind::JobCreation, true},
      {"forbidden", reply_with(0x0401), std::nullopt, false,
       "Printer declined Create-Job (ClientErrorForbidden).", "Create-Job status=ClientErrorForbidden",
       ErrorKind::JobCreation, true},
      {"uncertain", reply_with(0x0500), std::nullopt, false,
       "Printer returned ServerErrorInternalError during Create-Job; check the printer before retrying.",
       "Create-Job uncertain status=ServerErrorInternalError", ErrorKind::JobCreation, false},
      {"job-uri only", job_reply(kOk, std::nullopt, "ipp://p/jobs/4"), std::nullopt, false,
       "Printer created a job without a job ID.", "Create-Job missing job-id", ErrorKind::JobCreation, false},
      {"send failed", job_reply(kOk, 12), failure(broken), false,
       "Job #12 was created on the printer, but sending document bytes failed; check the printer queue "
       "before "
       "retrying.",
       "Send-Document after Create-Job #12: connection reset by peer", ErrorKind::Submission, false},
      {"send refused", job_reply(kOk, 12), reply_with(0x040A), false,
       "Printer returned ClientErrorDocumentFormatNotSupported while sending document bytes.",
       "Send-Document status=ClientErrorDocumentFormatNotSupported", ErrorKind::Submission, false},
  };
  for (const Case& c : cases) {
    ScriptedSession session;
    session.script = {reply_with(kOk), reply_with(0x0501), c.create};
    if (c.send) session.script.push_back(*c.send);
    SCOPED_TRACE(c.name);
    expect_error(submit(session, c.pin ? pin_ticket() : ticket()), c.message, c.detail, c.kind,
                 c.before_effect);
    // An empty script proves that each scripted exchange took place; one too many would already
    // have failed in send().
    EXPECT_TRUE(session.script.empty());
    EXPECT_THAT(session.pauses, IsEmpty());
  }

  ScriptedSession pin;
  // The PIN is dropped at Create-Job, so job 12 is cancelled and the last answer goes to
  // Cancel-Job, not Send-Document: the confidential bytes are not sent in the clear. before_effect
  // is false because the job was created.
  pin.script = {reply_with(kOk), reply_with(0x0408), job_reply(kIgnored, 12), reply_with(kOk)};
  expect_error(
      submit(pin, pin_ticket()),
      "Printer ignored Secure Print PIN (job-password) during Create-Job; aborted before sending document.",
      "Create-Job ignored PIN (status=SuccessfulOkIgnoredOrSubstitutedAttributes)", ErrorKind::JobCreation,
      false);
  ASSERT_THAT(pin.operations(), ElementsAre(kIppValidateJob, kIppPrintJob, kIppCreateJob, kIppCancelJob));
  EXPECT_EQ(pin.sent[3].value(IPP_TAG_OPERATION, "job-id"), "12");
}

TEST(ReplyIgnoresJobPassword, OnlyTheUnsupportedGroupCounts) {
  IppMessage reply = tolv_test::ipp_reply(kOk);
  ippAddString(reply.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-password", nullptr, "x");
  EXPECT_FALSE(reply_ignores_job_password(tolv_test::wire_reply(reply.get())));
  // The same reply is extended, so the job group attribute is still there and the new group is
  // what turns the answer to true. Upper case shows that the name is matched without regard to
  // case.
  ippAddString(reply.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "JOB-PASSWORD", nullptr, "x");
  EXPECT_TRUE(reply_ignores_job_password(tolv_test::wire_reply(reply.get())));
}

}  // namespace
}  // namespace tolv
