// The cases no real printer produces on demand, against the project's scripted IPP responder
// on loopback inside the private lab: HTTP errors, busy printers, odd statuses, oversized,
// broken and interrupted replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lab_support.hpp"
#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/ipp_client/submission.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "tolv_test/ipp_messages.hpp"
#include "tolv_test/ipp_peers.hpp"
#include "tolv_test/virtual_clock.hpp"

namespace tolv {
namespace {

using ipp_lab::run;
using ::testing::HasSubstr;
using tolv_test::ipp_http_reply;
using tolv_test::ScriptedHttpReply;
using namespace std::chrono_literals;

// The port here and the one written in kUri must stay the same: the responders listen on the
// first, the client dials the second.
constexpr int kPort = 8632;
const std::string kUri = "ipp://127.0.0.1:8632/ipp/print";

// An IPP request starts with two version bytes, then the operation code in two bytes, high byte
// first: 00 02 gives 2, Print-Job. The casts to unsigned char stop a byte of 0x80 or more from
// being sign-extended into the result. A body too short to hold the code gives 0.
std::uint16_t operation_of(const tolv_test::ReceivedHttpRequest& request) {
  if (request.body.size() < 4) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(request.body[2]) << 8) |
                                    static_cast<unsigned char>(request.body[3]));
}

class ResponderLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    // Called for its effect: the store has to be registered before a test runs the client. The
    // returned reference is not needed here.
    ipp_lab::lab_trust_store();
  }

  static Result<IppPrinterProbe> probe(const std::string& uri = kUri) {
    return run(probe_ipp_capabilities(uri, 5s));
  }

  // The preflight is off by default, so a plain submit() sends one request unless the client
  // retries. The tests that count requests rely on this.
  static Result<std::optional<std::string>> submit(PrintTicket ticket = ipp_lab::lab_ticket(),
                                                   bool preflight = false, const std::string& uri = kUri) {
    return run(submit_ipp_job(ipp_lab::kLabPdf, 20s, uri, "application/pdf", "lab.pdf", std::move(ticket),
                              preflight));
  }
};

// The same reply can need a different before_effect for a probe and a submission, because a
// submission may already have handed over the job. A case that leaves out http_status asserts that
// the error carries none.
struct Expected {
  std::string message;
  ErrorKind kind;
  bool before_effect;
  std::optional<std::uint16_t> http_status = std::nullopt;
};

// EXPECT rather than ASSERT, so one wrong field does not hide the others. The streamed detail and
// message tell which error really came back.
void expect(const ErrorRecord& error, const Expected& expected) {
  EXPECT_EQ(error.message, expected.message) << error.detail;
  EXPECT_EQ(error.kind, expected.kind) << error.message;
  EXPECT_EQ(error.before_effect, expected.before_effect) << error.message;
  EXPECT_EQ(error.http_status, expected.http_status) << error.message;
}

// The size must be at least that of the bare reply, because resize would otherwise cut the message
// itself.
std::string padded_reply(std::size_t size) {
  std::string bytes = ipp_http_reply(0x0000).body;
  bytes.resize(size, '\0');  // bytes after the end tag are not part of the message
  return bytes;
}

// Plays each broken reply to a probe and then to a submission. Once the job has been sent, an
// unclear answer must not be reported as harmless: HTTP 500 has before_effect true for the probe
// and false for the submission. HTTP 401 stays true for both, since the printer turned the request
// away.
TEST_F(ResponderLab, ExchangeFailuresForProbeAndSubmission) {
  struct Case {
    const char* name;
    ScriptedHttpReply reply;
    Expected probe;
    Expected submission;
  };
  // The cut-short reply announces 4096 bytes but sends two, so the client is left waiting for the
  // rest. In the last row the final flag makes the responder hang up without answering.
  const Case cases[] = {
      {"HTTP 401",
       {401, "", std::nullopt, false},
       {"Printer requires authentication (HTTP 401).", ErrorKind::CapabilityOrPreflight, true, 401},
       {"Printer requires authentication (HTTP 401).", ErrorKind::Submission, true, 401}},
      {"HTTP 500",
       {500, "", std::nullopt, false},
       {"Printer returned HTTP 500.", ErrorKind::CapabilityOrPreflight, true, 500},
       {"Printer returned HTTP 500 while receiving the job.", ErrorKind::Submission, false, 500}},
      {"over 4 MiB",
       {200, padded_reply(kIppReplyLimitBytes + 1), std::nullopt, false},
       {"Printer response exceeded safe size limit.", ErrorKind::CapabilityOrPreflight, false},
       {"Printer response exceeded safe size limit.", ErrorKind::Submission, false}},
      {"malformed",
       {200, "HTTP/1.1 this is not IPP at all", std::nullopt, false},
       {"Printer did not return a valid IPP response.", ErrorKind::CapabilityOrPreflight, true},
       {"Printer sent an unreadable reply after receiving the job.", ErrorKind::Submission, false}},
      {"body cut short",
       {200, "\x02\x00", 4096, false},
       {"Interrupted reading printer response.", ErrorKind::CapabilityOrPreflight, true},
       {"Interrupted reading printer response after submission.", ErrorKind::Submission, false}},
      {"hang up",
       {200, "", std::nullopt, true},
       {"Could not reach printer over IPP.", ErrorKind::CapabilityOrPreflight, true},
       {"Connection interrupted while sending print job; check the printer before retrying.",
        ErrorKind::Submission, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The responder lives for one pass of the loop, which frees the port for the next case. Its
    // single scripted reply serves both the probe and the submission.
    tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{c.reply});
    ASSERT_TRUE(responder.listening());
    auto probed = probe();
    ASSERT_FALSE(probed.has_value());
    expect(probed.error(), c.probe);
    auto submitted = submit();
    ASSERT_FALSE(submitted.has_value());
    expect(submitted.error(), c.submission);
    // One request for the probe and one for the submission: none of these failures may trigger a
    // retry, as a repeated job could print twice.
    EXPECT_EQ(responder.received().size(), 2u);
  }
}

// The counterpart of the "over 4 MiB" case: the limit itself is still accepted, one byte more is
// refused. The request is then checked too, including that no credentials are sent when none were
// asked for.
TEST_F(ResponderLab, ReplyOfExactlyTheLimitIsRead) {
  tolv_test::IppResponder responder(kPort,
                                    std::vector<ScriptedHttpReply>{{200, padded_reply(kIppReplyLimitBytes)}});
  auto probed = probe();
  ASSERT_TRUE(probed.has_value()) << probed.error().message << " / " << probed.error().detail;
  const auto request = responder.received().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ipp/print");
  EXPECT_EQ(request.headers.at("content-type"), "application/ipp");
  EXPECT_EQ(request.headers.count("authorization"), 0u);
}

TEST_F(ResponderLab, ReplyWithMixedSetsIsProbed) {
  // An enum set with a keyword member and a name set with a no-value member; libcups refuses
  // such a reply whole.
  tolv_test::IppWire wire;
  // Group 0x04 holds the printer attributes. The first argument of text() and integer() is the IPP
  // value tag, such as 0x23 for an enum and 0x44 for a keyword.
  wire.operation_group().group(0x04).text(0x41, "printer-make-and-model", "Mixed Sets 9");
  // In IPP a value with an empty name belongs to the attribute before it, so this line builds one
  // set: 3, none, 4.
  wire.integer(0x23, "orientation-requested-supported", 3).text(0x44, "", "none").integer(0x23, "", 4);
  wire.text(0x42, "marker-names", "Black").no_value("").text(0x42, "", "Cyan");
  wire.integer(0x21, "marker-levels", 70).integer(0x21, "", 30);
  tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{{200, wire.end()}});
  auto probed = probe();
  ASSERT_TRUE(probed.has_value()) << probed.error().message << " / " << probed.error().detail;
  EXPECT_EQ(probed->display_name, "Mixed Sets 9");
  // The keyword member is dropped and the enums around it survive.
  EXPECT_EQ(probed->caps.orientations_supported, (std::vector<std::uint16_t>{3, 4}));
  // The names arrive as Black, no-value, Cyan and the levels as 70, 30. The no-value member must
  // go before names and levels are paired, which puts Cyan second with 30; kept as a gap, it would
  // push Cyan to a third place that has no level.
  ASSERT_EQ(probed->caps.supplies.size(), 2u);
  EXPECT_EQ(probed->caps.supplies[1].name, "Cyan");
  EXPECT_EQ(probed->caps.supplies[1].percent, 30);
}

TEST_F(ResponderLab, RefusedConnectionIsBeforeEffect) {
  auto submitted = submit();  // nothing listens
  ASSERT_FALSE(submitted.has_value());
  // The connection was refused before a byte of the job went out, so trying again is harmless. The
  // hang-up case differs: there the connection stood, and the outcome is unknown.
  expect(submitted.error(), {"Could not reach printer over IPP.", ErrorKind::ConnectOrTls, true});
}

// Status 0x0507 is the IPP busy error. The responder repeats it for as long as it is asked, so the
// client has to give up by itself, and it reports before_effect true because no attempt was
// accepted.
TEST_F(ResponderLab, BusyPrinterIsRetriedThenGivenUp) {
  tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{ipp_http_reply(0x0507)});
  // Real exchanges over HTTP, the retry pauses on the virtual clock.
  auto client = new_ipp_http_client(kUri, 20s);
  ASSERT_TRUE(client.has_value()) << client.error().message;
  HttpIppSession http(*client);
  tolv_test::VirtualClock clock;
  // The session forwards the exchanges to http and takes its pauses from the clock, which records
  // them. The 13.5 seconds of waiting checked below are not really spent.
  tolv_test::VirtualTimeIppSession session(http, clock);
  auto submitted = run(run_ipp_submission(session, IppSubmission{ipp_lab::kLabPdf, kUri, "application/pdf",
                                                                 "lab.pdf", ipp_lab::lab_ticket(), false}));
  ASSERT_FALSE(submitted.has_value());
  expect(submitted.error(), {"Printer remained busy with another job and did not accept this job yet.",
                             ErrorKind::Submission, true});
  EXPECT_THAT(clock.sleeps, ::testing::ElementsAre(2500ms, 4500ms, 6500ms));
  const auto requests = responder.received();
  // The first attempt plus one after each of the three pauses.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(operation_of(request), kIppPrintJob);
    // The document follows the IPP attributes at the end of the body, and each retry has to send
    // it again in full.
    EXPECT_TRUE(request.body.ends_with(ipp_lab::kLabPdf));
  }
}

// Each half has a scope of its own, so the first responder releases the port before the second one
// takes it.
TEST_F(ResponderLab, CreateJobFallbackAndMissingJobId) {
  {
    // Print-Job is refused with 0x0408, which sends the client on to Create-Job and Send-Document.
    // With the preflight on, that makes four requests: Validate-Job, Print-Job, Create-Job,
    // Send-Document.
    tolv_test::IppResponder responder(kPort, [](const tolv_test::ReceivedHttpRequest& request, std::size_t) {
      switch (operation_of(request)) {
        case kIppValidateJob:
          return ipp_http_reply(0x0000);
        case kIppPrintJob:
          return ipp_http_reply(0x0408);
        case kIppCreateJob:
          // Job ID 23 appears in this reply alone, so the submission must keep it from Create-Job
          // and not expect it from Send-Document.
          return ipp_http_reply(0x0000, 23, "ipp://127.0.0.1:8632/jobs/23");
        default:
          return ipp_http_reply(0x0000);
      }
    });
    auto submitted = submit(ipp_lab::lab_ticket(), true);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message;
    EXPECT_EQ(*submitted, "23");
    const auto requests = responder.received();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(operation_of(requests[2]), kIppCreateJob);
    // Create-Job carries attributes without the document, which must travel once, with
    // Send-Document.
    EXPECT_FALSE(requests[2].body.ends_with(ipp_lab::kLabPdf));
    EXPECT_EQ(operation_of(requests[3]), kIppSendDocument);
    EXPECT_TRUE(requests[3].body.ends_with(ipp_lab::kLabPdf));
  }
  {
    // The printer reports success but gives no job ID. The job may well be printing, hence
    // before_effect false below.
    tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{ipp_http_reply(0x0000)});
    auto submitted = submit();
    ASSERT_FALSE(submitted.has_value());
    expect(submitted.error(), {"Printer replied without a job ID; check the printer before retrying.",
                               ErrorKind::Submission, false});
  }
}

TEST_F(ResponderLab, CredentialsTravelAsBasicAuthorization) {
  tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{ipp_http_reply(0x0000, 4)});
  PrintTicket ticket = ipp_lab::lab_ticket();
  // The spaces are trimmed before encoding. Without a password the pair is "jane:", with nothing
  // after the colon.
  ticket.username = " jane ";
  auto submitted = submit(ticket);
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message;
  EXPECT_EQ(responder.received().at(0).headers.at("authorization"), "Basic amFuZTo=");  // jane:

  ticket.password = "secret";
  auto refused = submit(ticket);  // never over plain IPP
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::RefusedInput);
  // Still the one request from the first submission: the password was refused before anything was
  // sent.
  EXPECT_EQ(responder.received().size(), 1u);
}

// The steps depend on their order. The unpinned probe must run before the pin is stored, because
// the same plain answer on the same port then turns from an unreachable printer into a trust stop.
TEST_F(ResponderLab, PlainHttpOnAnIppsPort) {
  tolv_test::IppResponder responder(kPort, std::vector<ScriptedHttpReply>{ipp_http_reply(0x0000)});
  const std::string ipps = "ipps://127.0.0.1:8632/ipp/print";
  auto unpinned = probe(ipps);
  ASSERT_FALSE(unpinned.has_value());
  expect(unpinned.error(), {"Could not reach printer over IPP.", ErrorKind::CapabilityOrPreflight, true});

  auto submitted = submit(ipp_lab::lab_ticket(), false, ipps);
  ASSERT_FALSE(submitted.has_value());
  EXPECT_EQ(submitted.error().message, kTrustStopMessage);  // a submission never downgrades

  // The value only has to be a well-formed fingerprint. The peer does not speak TLS, so no
  // certificate is ever compared with it.
  ASSERT_TRUE(ipp_lab::lab_trust_store()
                  .set_trusted_pin(
                      "127.0.0.1:8632",
                      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:"
                      "66:77:88:99")
                  .has_value());
  auto pinned = probe(ipps);
  ASSERT_FALSE(pinned.has_value());
  expect(pinned.error(), {kTrustStopMessage, ErrorKind::ConnectOrTls, false});

  // On 443 a reply that is not TLS is a trust stop even without a pin.
  tolv_test::IppResponder on_443(443, std::vector<ScriptedHttpReply>{ipp_http_reply(0x0000)});
  // Binding a port below 1024 can be denied. Without this check such a failure would show up later
  // as a puzzling probe error.
  ASSERT_TRUE(on_443.listening());
  auto https_port = probe("ipps://127.0.0.1:443/ipp/print");
  ASSERT_FALSE(https_port.has_value());
  expect(https_port.error(), {kTrustStopMessage, ErrorKind::ConnectOrTls, false});
}

TEST_F(ResponderLab, WatchReadsTheJobState) {
  // The first poll answers 5, processing, and later ones 9, completed. The watch must carry on
  // past the first and stop at the second, which makes exactly two requests.
  tolv_test::IppResponder responder(
      kPort, [](const tolv_test::ReceivedHttpRequest& request, std::size_t index) {
        EXPECT_EQ(operation_of(request), kIppGetJobAttributes);
        IppMessage reply = tolv_test::ipp_reply(0x0000);
        ippAddInteger(reply.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 12);
        ippAddInteger(reply.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", index == 0 ? 5 : 9);
        return ScriptedHttpReply{200, tolv_test::encode_ipp(reply.get())};
      });
  EXPECT_EQ(run(watch_ipp_job(kUri, 12)), "completed");
  EXPECT_EQ(responder.received().size(), 2u);
}

}  // namespace
}  // namespace tolv
