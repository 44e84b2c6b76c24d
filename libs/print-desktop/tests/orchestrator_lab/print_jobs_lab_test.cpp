// Whole print jobs against real peers inside the lab: each case gives the attempts with their
// statuses and details, the events, the receipt as filed, and the bytes every peer received.
// The rule under test: a document reaches at most one printer, and no route is tried after one
// that may have had an effect.
#include <functional>

#include "escl_fixture.hpp"
#include "lab_jobs.hpp"
#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/store/receipt_log.hpp"
#include "tolv_test/ipp_messages.hpp"
#include "tolv_test/ipp_peers.hpp"
#include "tolv_test/lab_lpd.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace job_lab;
using namespace job_test;
using tolv_test::ipp_http_reply;
using tolv_test::ReceivedHttpRequest;
using tolv_test::ScriptedHttpReply;

// Tests here pair a route that should decide the outcome, at priority 1, with a raw sink at
// priority 2, run the job and compare the receipt with what the peers recorded. The scripted
// responder picks its reply by operation code, and its request log shows how often the document
// was sent. Sink files pile up for the length of a test, so checks after the first job compare
// against a size taken earlier or the total so far. Ports are fixed numbers, so peers that live
// together need different ones and a responder has to be gone before the next starts.
constexpr int kResponderPort = 8632;
constexpr int kSinkPort = 9100;

// An IPP request opens with two version bytes, and the operation code follows in bytes 2 and 3,
// high byte first, so 0x00 0x02 gives 2, which is Print-Job. The casts to unsigned char matter
// where char is signed: a byte of 0x80 or above would otherwise sign-extend and spoil the result.
// A body too short to hold the code gives 0, which is no IPP operation and so matches none of the
// constants compared here.
std::uint16_t operation_of(const ReceivedHttpRequest& request) {
  if (request.body.size() < 4) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(request.body[2]) << 8) |
                                    static_cast<unsigned char>(request.body[3]));
}

// A successful IPP reply whose job group holds the given job-state. The states used below are
// IPP's enum values: 5 processing, 7 canceled, 8 aborted, 9 completed. The job-id is fixed at 42,
// the id that the scripted Print-Job and Create-Job replies of the fallback table hand out.
ScriptedHttpReply job_state_reply(int state) {
  IppMessage reply = tolv_test::ipp_reply(0x0000);
  ippAddInteger(reply.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 42);
  ippAddInteger(reply.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", state);
  return ScriptedHttpReply{200, tolv_test::encode_ipp(reply.get())};
}

// A raw socket route to a SocketSink on the same port. Callers give it priority 2 when it stands
// for the fallback printer, since the route with the lower number is tried first.
DeviceRoute sink_route(int port, std::uint16_t priority) {
  return printer_route("sink", ExecutionAdapter::AppSocket, "socket://127.0.0.1:" + std::to_string(port),
                       priority);
}

// How many documents a responder's requests carried (Print-Job and Send-Document bodies that
// end with it).
int documents_in(const std::vector<ReceivedHttpRequest>& requests, const std::string& document) {
  int n = 0;
  for (const auto& r : requests) {
    const auto op = operation_of(r);
    // In an IPP request the document follows the attributes and runs to the end of the body, so
    // comparing the suffix is enough. Checking the operation too keeps other requests out of the
    // count, and a body cut short does not end with the document and is not counted.
    if ((op == kIppPrintJob || op == kIppSendDocument) && r.body.ends_with(document)) ++n;
  }
  return n;
}

// A suite name for the print tests; set-up and helpers come from JobLab. GoogleTest builds a fresh
// fixture for each test, so the folders, the receipt log and the recording sink start out new.
class PrintJobsLab : public JobLab {};

// Runs one two-route device through a table of printer behaviours. The script of a case decides
// how the IPP attempt ends, and the sink then shows whether the second route was used.
TEST_F(PrintJobsLab, IppStepOutcomesDecideTheFallback) {
  const std::string pdf = small_pdf("fallback table");
  const fs::path doc = dir.write("report.pdf", pdf);
  // One sink serves the whole table and keeps the bytes of earlier cases, which is why the loop
  // notes its size before printing.
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(second.ready());
  using Handler = std::function<ScriptedHttpReply(std::uint16_t op, std::size_t index)>;
  struct Case {
    const char* what;
    std::optional<Handler> responder;  // none: nothing listens
    // In route order: index 0 is the IPP route, index 1 the raw sink.
    std::vector<std::string> statuses;
    // Left empty, it switches the check of the first attempt's detail off, as in the case where
    // nothing listens.
    std::string first_detail;
    bool second_printer_gets_it;
    int bodies_at_first = 1;  // requests that carried the document to the first printer
  };
  // Answers Validate-Job with success so that a case scripts just the operations after it. The
  // inner lambda copies `rest`, because the Handler it becomes is stored in the table and outlives
  // this call's argument.
  const auto ok_then = [](std::function<ScriptedHttpReply(std::uint16_t, std::size_t)> rest) {
    return Handler([rest](std::uint16_t op, std::size_t index) {
      if (op == kIppValidateJob) return ipp_http_reply(0x0000);
      return rest(op, index);
    });
  };
  // Accepts Print-Job as job 42 and answers whatever comes after it, in practice the status
  // queries, with `watch`. Cases built on it therefore differ only in what the printer says once
  // it already holds the job.
  const auto watched = [&](std::function<ScriptedHttpReply()> watch) {
    return ok_then([watch](std::uint16_t op, std::size_t) {
      if (op == kIppPrintJob) return ipp_http_reply(0x0000, 42);
      return watch();
    });
  };
  // Cases that leave out the last field expect the document to reach the first printer once. The
  // busy case expects 4 because each retry sends the whole Print-Job body again, and the case
  // where nothing listens expects 0.
  const Case cases[] = {
      {"nothing listens", std::nullopt, {"failed_before_effect", "sent_to_printer"}, "", true, 0},
      {"busy four times",
       ok_then([](std::uint16_t, std::size_t) { return ipp_http_reply(0x0507); }),
       {"failed_before_effect", "sent_to_printer"},
       "Printer remained busy with another job and did not accept this job yet.",
       true,
       4},
      {"0x0408 then Create-Job",
       ok_then([](std::uint16_t op, std::size_t) {
         // The refused Print-Job already carried the document and Send-Document carries it again,
         // which makes the 2 bodies expected below. Create-Job carries none. The refusal must not
         // end the route, as the same printer can still take the job in two steps.
         if (op == kIppPrintJob) return ipp_http_reply(0x0408);
         if (op == kIppCreateJob) return ipp_http_reply(0x0000, 42);
         if (op == kIppSendDocument) return ipp_http_reply(0x0000, 42);
         return job_state_reply(9);
       }),
       {"sent_to_printer", "not_tried"},
       "The printer accepted the job (printer state: completed). Check the printer for paper output.",
       false,
       2},
      {"no job id",
       ok_then([](std::uint16_t, std::size_t) { return ipp_http_reply(0x0000); }),
       {"needs_review", "not_tried"},
       "Printer replied without a job ID; check the printer before retrying.",
       false},
      {"watch ends completed",
       watched([] { return job_state_reply(9); }),
       {"sent_to_printer", "not_tried"},
       "The printer accepted the job (printer state: completed). Check the printer for paper output.",
       false},
      {"watch ends aborted",
       watched([] { return job_state_reply(8); }),
       {"needs_review", "not_tried"},
       "The printer accepted the job, then reported it aborted; check the printer before retrying.",
       false},
      {"watch ends canceled",
       watched([] { return job_state_reply(7); }),
       {"needs_review", "not_tried"},
       "The printer accepted the job, then reported it canceled; check the printer before retrying.",
       false},
      {"watch never answers",
       watched([] {
         // The connection closes without a reply, after job 42 was accepted. Losing sight of the
         // job must not turn it into a failure, because that would open the way to the second
         // printer and a duplicate; the receipt reports an unknown state instead.
         ScriptedHttpReply r;
         r.hang_up = true;
         return r;
       }),
       {"sent_to_printer", "not_tried"},
       "The printer accepted the job (printer state: unknown_final_state). Check the printer for paper "
       "output.",
       false},
      {"watch stays processing",
       watched([] { return job_state_reply(5); }),
       {"sent_to_printer", "not_tried"},
       "The printer accepted the job (printer state: processing). Check the printer for paper output.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that it is destroyed before the next case binds the same port.
    // Where a case has no script it stays empty, and the connection attempt meets a closed port.
    std::optional<tolv_test::IppResponder> responder;
    if (c.responder) {
      const Handler handler = *c.responder;
      // The script sees the operation code instead of the raw request. The handler is captured by
      // value, so the responder does not depend on the table entry.
      responder.emplace(kResponderPort, [handler](const ReceivedHttpRequest& request, std::size_t index) {
        return handler(operation_of(request), index);
      });
      ASSERT_TRUE(responder->listening());
    }
    // With no expected size, received() keeps reading for its 500 ms wait, so late bytes from the
    // previous case are counted here and not blamed on this one.
    const std::size_t before = second.received().size();
    // A new recorder for each case, so that the last report checked below belongs to this job.
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt = print(
        device_with({printer_route("ipp", ExecutionAdapter::Ipp,
                                   "ipp://127.0.0.1:" + std::to_string(kResponderPort) + "/ipp/print", 1),
                     sink_route(kSinkPort, 2)}),
        plain_ticket(doc));
    EXPECT_EQ(statuses(receipt), c.statuses);
    if (!c.first_detail.empty()) {
      EXPECT_EQ(receipt.attempts[0].detail, c.first_detail);
    }
    // When the sink should get the job, this waits for the old size plus one document. In the busy
    // case `before` is one document long, so it waits for two and cuts off the first. Directory
    // order does not matter, since every job in the table sends the same bytes. When nothing
    // should arrive, the plain 500 ms wait gives a stray connection time to show up.
    const std::string at_second =
        second.received(c.second_printer_gets_it ? before + pdf.size() : 0).substr(before);
    EXPECT_EQ(at_second, c.second_printer_gets_it ? pdf : "");
    const int at_first = responder ? documents_in(responder->received(), pdf) : 0;
    // A busy printer, and one refusing Print-Job with 0x0408, saw the document and refused it;
    // only a refusal before effect lets a second printer have it.
    EXPECT_EQ(at_first, c.bodies_at_first);
    // Ties the table to the rule itself: a new case that expects a fallback after anything but
    // failed_before_effect fails here, even if the code under test agrees with it.
    EXPECT_EQ(c.second_printer_gets_it, c.statuses[0] == "failed_before_effect");
    // A job that ends for review has no winner, so the metadata stays empty, and it carries a
    // support reference instead. The second attempt still shows the detail it started with,
    // because that route was not touched.
    if (c.statuses[0] == "needs_review") {
      EXPECT_EQ(receipt.summary, c.first_detail + " Automatic fallback stopped to avoid duplicate printing.");
      EXPECT_TRUE(receipt.metadata.empty());
      EXPECT_TRUE(receipt.support_ref);
      EXPECT_EQ(receipt.attempts[1].detail, "Waiting");
    }
    if (c.statuses[0] == "sent_to_printer") {
      // The receipt stores the job id as text, although IPP sends an integer.
      EXPECT_EQ(receipt.attempts[0].job_id, "42");
      EXPECT_EQ(receipt.attempts[0].bytes_transferred, pdf.size());
      EXPECT_EQ(receipt.metadata.at("winner_uri"), "ipp://127.0.0.1:8632/ipp/print");
    }
    // The last event is the last settle and matches the receipt's attempts.
    ASSERT_FALSE(sink->reports().empty());
    EXPECT_EQ(sink->reports().back().attempts, receipt.attempts);
  }
  // The log lies in the test's own folder and is shared by the cases, so it must hold one receipt
  // per job: nine cases, nine receipts, whatever their outcome.
  const auto filed = load_receipts(log_path(), 0);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->size(), std::size(cases));
}

TEST_F(PrintJobsLab, JobIdsAtTheEndsOfTheSigned32BitRangeAreWatched) {
  const fs::path doc = dir.write("report.pdf", small_pdf("watch range"));
  // The lowest value is written as a subtraction because 2147483648 does not fit an int, so
  // negating that literal would not be an int expression.
  for (const int id : {2147483647, -2147483647 - 1}) {
    SCOPED_TRACE(id);
    tolv_test::IppResponder responder(kResponderPort, [id](const ReceivedHttpRequest& request, std::size_t) {
      const std::uint16_t op = operation_of(request);
      if (op == kIppPrintJob) return ipp_http_reply(0x0000, id);
      // The body of this reply still names job 42, not the id under test; what the check needs
      // from it is the completed state.
      if (op == kIppGetJobAttributes) return job_state_reply(9);
      return ipp_http_reply(0x0000);
    });
    ASSERT_TRUE(responder.listening());
    const JobReceipt receipt = print(
        device_with({printer_route("ipp", ExecutionAdapter::Ipp,
                                   "ipp://127.0.0.1:" + std::to_string(kResponderPort) + "/ipp/print", 1)}),
        plain_ticket(doc));
    EXPECT_EQ(receipt.attempts[0].job_id, std::to_string(id));
    EXPECT_EQ(receipt.attempts[0].detail,
              "The printer accepted the job (printer state: completed). Check the printer for paper output.");
    // Completed is a final state, so the watch has to end after a single query. A count of 0 would
    // mean that an id at the edge of the range, or a negative one, was taken as no id at all.
    int watched = 0;
    for (const auto& r : responder.received()) watched += operation_of(r) == kIppGetJobAttributes;
    EXPECT_EQ(watched, 1);
  }
}

TEST_F(PrintJobsLab, RawRouteOutcomes) {
  const std::string pdf = small_pdf("raw routes");
  const fs::path doc = dir.write("raw.pdf", pdf);
  // Far over the 3 MB that loopback buffers take, so that a sink closing early fails the transfer.
  std::string big_pdf = pdf;
  // The filler is one PDF comment line, from the percent sign to the newline, placed just before
  // the last end marker. Everything in front of it keeps its offset, so the cross-reference table
  // still fits and the file still ends with its marker.
  big_pdf.insert(big_pdf.rfind("%%EOF"), "%" + std::string(16 * 1024 * 1024, 'x') + "\n");
  const fs::path big = dir.write("big.pdf", big_pdf);
  const fs::path uel = dir.write("uel.pdf", pdf + "\x1b%-12345X@PJL\n");
  // This command reads 1000 bytes and exits, which closes the connection in the middle of the 16
  // MB transfer. It replaces the default command, so the sink keeps no files.
  SocketSink early(dir.path(), 9101, "head -c 1000 > /dev/null");
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(early.ready() && second.ready());

  // Closing early: the printer may hold part of the job, so nothing more is tried.
  JobReceipt receipt = print(device_with({sink_route(9101, 1), sink_route(kSinkPort, 2)}), plain_ticket(big));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
  EXPECT_EQ(receipt.attempts[0].detail, "Connection closed while sending document bytes.");
  // The large file would have gone to this sink had the fallback run, so an empty sink proves that
  // the half-sent job was not repeated.
  EXPECT_EQ(second.received(), "");

  // A PJL ticket: copies 2 wraps the job; the detail says so.
  PrintTicket copies = plain_ticket(doc);
  copies.copies = 2;
  receipt = print(device_with({sink_route(kSinkPort, 1)}), copies);
  // An ASSERT, because the lines below read the first attempt and dereference its byte count.
  ASSERT_EQ(statuses(receipt), std::vector<std::string>{"sent_to_printer"});
  // The test document is so small that the size in the text shows as 0 KB.
  EXPECT_TRUE(receipt.attempts[0].detail.starts_with("Sent 0 KB via JetDirect (with PJL ticket)."));
  // Waiting for the byte count from the receipt keeps the test from reading the sink's file while
  // socat is still writing it.
  const std::string wrapped = second.received(*receipt.attempts[0].bytes_transferred);
  EXPECT_TRUE(wrapped.starts_with("\x1b%-12345X@PJL JOB NAME=\"raw.pdf\"\r\n")) << wrapped.substr(0, 60);
  EXPECT_NE(wrapped.find(pdf), std::string::npos);

  // A document with its own UEL is never wrapped: both raw routes refuse it, nothing is sent.
  PrintTicket uel_copies = plain_ticket(uel);
  uel_copies.copies = 2;
  // The sink still holds the wrapped job from the step above, so the check is that its size stays
  // the same, not that it is empty.
  const std::size_t before = second.received().size();
  receipt = print(device_with({sink_route(9101, 1), sink_route(kSinkPort, 2)}), uel_copies);
  // The first refusal comes before any effect, so the second route is tried as well, and it
  // refuses for the same reason. With no route left, the summary repeats that refusal.
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "failed_before_effect"}));
  const std::string refusal =
      "Document contains raw printer control escape sequences (PJL UEL); skipping raw port fallback for "
      "safety.";
  EXPECT_EQ(receipt.attempts[1].detail, refusal);
  EXPECT_EQ(receipt.summary, refusal);
  EXPECT_EQ(second.received().size(), before);
}

TEST_F(PrintJobsLab, AStallingSinkEndsForReviewAfterTheTransferLimit) {
  std::string big_pdf = small_pdf("stall");
  big_pdf.insert(big_pdf.rfind("%%EOF"), "%" + std::string(8 * 1024 * 1024, 'x') + "\n");
  const fs::path big = dir.write("big.pdf", big_pdf);
  // The connection is accepted but `sleep` does not read its input. Once the pipe and the socket
  // buffers are full, the sender can no longer make progress; the 8 MB file is there to make sure
  // that they do fill.
  SocketSink stall(dir.path(), 9102, "sleep 3600");
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(stall.ready() && second.ready());
  // This call comes back only when the transfer limit runs out, so the limit sets how long the
  // test takes. Part of the job may be at the printer by then, hence review and no second route.
  const JobReceipt receipt =
      print(device_with({sink_route(9102, 1), sink_route(kSinkPort, 2)}), plain_ticket(big));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
  EXPECT_EQ(receipt.attempts[0].detail,
            "Timed out while streaming bytes to printer; check printer before retrying.");
  EXPECT_EQ(second.received(), "");
}

TEST_F(PrintJobsLab, BsdLpdQueueAndARefusedQueue) {
  // The daemon comes from an optional package, so a machine without it skips the test and does not
  // fail it.
  if (tolv_test::find_program("lpd").empty()) GTEST_SKIP() << "lpd (package lpr) is not installed";
  std::string error;
  const auto lpd = tolv_test::LabLpd::start(dir.path(), error);
  ASSERT_TRUE(lpd) << error;
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(second.ready());

  const std::string pdf = small_pdf("lpd");
  const fs::path doc = dir.write("lpd.pdf", pdf);
  // A queue lpd does not know refuses the job at the handshake: before effect, next route.
  DeviceRoute unknown = printer_route("lpd-unknown", ExecutionAdapter::Lpd, "lpd://127.0.0.1/nosuchqueue", 1);
  JobReceipt receipt = print(device_with({unknown, sink_route(kSinkPort, 2)}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "sent_to_printer"}));
  // Waiting for the full length here also makes sure that the sink has finished before the next
  // job, as the last check relies on its content staying the same.
  EXPECT_EQ(second.received(pdf.size()), pdf);

  DeviceRoute raw = printer_route("lpd", ExecutionAdapter::Lpd, "lpd://127.0.0.1/raw", 1);
  receipt = print(device_with({raw, sink_route(kSinkPort, 2)}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"sent_to_printer", "not_tried"}));
  EXPECT_EQ(receipt.attempts[0].detail, "Accepted by LPD queue 'raw'. Check the printer for paper output.");
  // Compared with the size of the document alone, so the control data that LPD sends along is not
  // part of the count.
  EXPECT_EQ(receipt.attempts[0].bytes_transferred, pdf.size());
  std::string printed;
  // Acceptance by the queue is all that the receipt reports, and the daemon passes the job on
  // afterwards. The output is therefore polled for up to 60 seconds until it is as long as the
  // document.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (printed.size() < pdf.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(25ms);
    printed = lpd->kept("job-");
  }
  EXPECT_EQ(printed, pdf);
  EXPECT_EQ(second.received(), pdf) << "the second printer got only the first job";
}

TEST_F(PrintJobsLab, IppEverywherePrinterWithPdfAndRasterOnly) {
  if (tolv_test::find_program("ippeveprinter").empty()) GTEST_SKIP() << "ippeveprinter is not installed";
  // The command that ippeveprinter runs for a job. It succeeds at once, so jobs finish without
  // real output; it needs the execute permission set on the next line.
  const auto done = dir.write("done.sh", "#!/bin/sh\nexit 0\n");
  fs::permissions(done, fs::perms::owner_all);
  std::string error;
  tolv_test::IppEvePrinterOptions pdf_options;
  pdf_options.port = 8631;
  pdf_options.formats = {"application/pdf", "image/jpeg"};
  pdf_options.command = done.string();
  auto pdf_printer = tolv_test::IppEvePrinter::start(dir.path() / "pdf-printer", pdf_options, error);
  ASSERT_TRUE(pdf_printer) << error;
  tolv_test::IppEvePrinterOptions raster_options;
  // Both printers run at the same time, so the second has its own name, port and folder.
  raster_options.name = "RasterOnly";
  raster_options.port = 8633;
  raster_options.formats = {"image/pwg-raster", "image/urf"};
  raster_options.command = done.string();
  auto raster_printer = tolv_test::IppEvePrinter::start(dir.path() / "raster-printer", raster_options, error);
  ASSERT_TRUE(raster_printer) << error;
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(second.ready());

  // Routes as discovery would give them: the printer's own capabilities.
  const auto route_for = [&](const tolv_test::IppEvePrinter& printer, std::string id,
                             std::uint16_t priority) {
    DeviceRoute route = printer_route(std::move(id), ExecutionAdapter::Ipp, printer.uri(), priority);
    auto probed = runtime_->block_on(probe_ipp_capabilities(printer.uri(), 10s));
    // GoogleTest's ASSERT macros return without a value and cannot be used in a lambda that
    // returns a route. A failed probe is therefore recorded here, and the route goes on without
    // probed capabilities.
    EXPECT_TRUE(probed) << (probed ? "" : probed.error().detail);
    if (probed) route.print_caps = probed->caps;
    return route;
  };
  const DeviceRoute pdf_route = route_for(*pdf_printer, "pdf", 1);
  const DeviceRoute raster_route = route_for(*raster_printer, "raster", 1);
  const std::string pdf = small_pdf("ipp everywhere");
  const fs::path doc = dir.write("eve.pdf", pdf);
  const auto spooled = [](const tolv_test::IppEvePrinter& printer) {
    std::string all;
    // Searches the spool folder at any depth and joins the files it finds. The order is up to the
    // file system, so the result suits a search, an emptiness check or a folder with a single job
    // file.
    for (const auto& e : fs::recursive_directory_iterator(printer.spool())) {
      if (e.is_regular_file()) all += tolv_test::read_file(e.path());
    }
    return all;
  };

  JobReceipt receipt = print(device_with({pdf_route, sink_route(kSinkPort, 2)}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"sent_to_printer", "not_tried"}));
  // The state at the end of the text is left open, because the watch may end while the job is
  // still processing or after it has completed.
  EXPECT_TRUE(receipt.attempts[0].detail.starts_with("The printer accepted the job (printer state: "))
      << receipt.attempts[0].detail;
  EXPECT_TRUE(receipt.attempts[0].job_id);
  EXPECT_NE(spooled(*pdf_printer).find(pdf), std::string::npos);

  // Without the helper the raster-only printer is passed over before anything reaches it.
  receipt = print(device_with({raster_route, sink_route(kSinkPort, 2)}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "sent_to_printer"}));
  EXPECT_EQ(receipt.attempts[0].detail, "Native PDF rasterizer is unavailable on this platform.");
  // This is the first document the sink gets. The earlier job stayed with the PDF printer, so the
  // total is exactly one copy.
  EXPECT_EQ(second.received(pdf.size()), pdf);
  EXPECT_EQ(spooled(*raster_printer), "");

  // With a helper that renders one grey page, the printer receives a URF stream.
  JobOptions options;
  const auto helper = dir.write("marlowtide-apple-bridge",
                                "#!/bin/sh\nhead -c 2400 /dev/zero | tr '\\0' '\\377' > \"$3/page-1.raw\"\n"
                                "echo '{\"pages\":[{\"file\":\"'$3'/page-1.raw\",\"width\":60,\"height\":40,"
                                "\"color_space\":\"gray\",\"dpi\":300}]}'\n");
  fs::permissions(helper, fs::perms::owner_all);
  options.bridge.program = helper;
  PrintTicket grey = plain_ticket(doc);
  grey.color_mode = "monochrome";
  receipt = print(device_with({raster_route, sink_route(kSinkPort, 2)}), grey, options);
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"sent_to_printer", "not_tried"}));
  EXPECT_TRUE(
      receipt.attempts[0].detail.starts_with("The printer accepted the job [auto-rasterized to image/urf]"))
      << receipt.attempts[0].detail;
  const std::string stream = spooled(*raster_printer);
  // The length 8 is needed because the signature ends in a NUL byte, at which a string built from
  // the bare literal would stop.
  EXPECT_TRUE(stream.starts_with(std::string("UNIRAST\0", 8))) << stream.substr(0, 16);
  // This printer has had no other job, so its spool holds this stream alone and the size can be
  // compared directly.
  EXPECT_EQ(receipt.attempts[0].bytes_transferred, stream.size());
  EXPECT_EQ(second.received(), pdf) << "the second printer still holds only the earlier job";
  // The rendered page must not outlive the job in TMPDIR. Names that begin with `tolv-` are let
  // through by tmp_is_clean.
  EXPECT_TRUE(tmp_is_clean());
}

TEST_F(PrintJobsLab, PrivateCupsQueues) {
  if (tolv_test::find_program("cupsd").empty()) GTEST_SKIP() << "cupsd is not installed";
  std::string error;
  tolv_test::IppEvePrinterOptions options;
  options.port = 8631;
  auto printer = tolv_test::IppEvePrinter::start(dir.path() / "printer", options, error);
  ASSERT_TRUE(printer) << error;
  auto cups = tolv_test::CupsServer::start(8634, error);
  ASSERT_TRUE(cups) << error;
  // An empty string means that the queue was added; otherwise the returned text shows up in the
  // failure message.
  ASSERT_EQ(cups->add_queue("Lab_Queue", printer->uri()), "");
  ASSERT_EQ(cups->add_queue("Held_Queue", printer->uri()), "");
  ASSERT_EQ(cups->add_queue("Closed_Queue", printer->uri()), "");
  cups->use_for_clients();
  // The two commands differ in effect. cupsdisable stops a queue from printing while it goes on
  // accepting jobs, so a job to Held_Queue still counts as sent. cupsreject makes a queue turn new
  // jobs away, so submitting to Closed_Queue fails.
  ASSERT_EQ(cups->client({"cupsdisable", "Held_Queue"}).exit_code, 0);
  ASSERT_EQ(cups->client({"cupsreject", "Closed_Queue"}).exit_code, 0);
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(second.ready());
  const fs::path doc = dir.write("queue.pdf", small_pdf("queue"));
  const auto queue = [](std::string name) {
    DeviceRoute r = printer_route(name, ExecutionAdapter::SystemPrint, "system://print/" + name, 1);
    // Moved last, because the route id and the URI above still need the name.
    r.backend_token = std::move(name);
    return r;
  };
  struct Case {
    std::string queue;
    std::vector<std::string> statuses;
    std::string job_prefix;
  };
  // CUPS names a job after its queue plus a number, such as Lab_Queue-1. The number depends on
  // earlier jobs, so the cases check just the prefix.
  for (const Case& c : {Case{"Lab_Queue", {"sent_to_printer", "not_tried"}, "Lab_Queue-"},
                        Case{"Held_Queue", {"sent_to_printer", "not_tried"}, "Held_Queue-"},
                        Case{"Closed_Queue", {"needs_review", "not_tried"}, ""}}) {
    SCOPED_TRACE(c.queue);
    const JobReceipt receipt =
        print(device_with({queue(c.queue), sink_route(kSinkPort, 2)}), plain_ticket(doc));
    EXPECT_EQ(statuses(receipt), c.statuses);
    if (!c.job_prefix.empty()) {
      ASSERT_TRUE(receipt.attempts[0].job_id);
      EXPECT_TRUE(receipt.attempts[0].job_id->starts_with(c.job_prefix)) << *receipt.attempts[0].job_id;
    } else {
      // A failed submission does not prove that the spooler holds nothing, so the attempt ends for
      // review and the sink is left alone, unlike a refusal known to come before any effect.
      EXPECT_EQ(receipt.attempts[0].detail,
                "System print spooler did not confirm submission; check print queue before retrying.");
    }
    EXPECT_EQ(second.received(), "");
    EXPECT_TRUE(tmp_is_clean()) << "the staged copy is removed";
  }
  // lpstat lists the jobs that are still pending, so finding this one shows that the disabled
  // queue really took it and kept it.
  const auto held = cups->client({"lpstat", "-o", "Held_Queue"});
  EXPECT_NE(held.output.find("Held_Queue-"), std::string::npos) << held.output;
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

// A Secure Print PIN job over IPPS (socat's TLS in front of the scripted responder): a printer
// that ignores the PIN at Validate-Job is passed over before anything is sent, and no plaintext
// route may take the job; one that ignores it after taking the job ends the job for review.
TEST_F(PrintJobsLab, IgnoredSecurePrintPin) {
  const auto certificate = escl_lab::make_self_signed_certificate("127.0.0.1");
  const fs::path cert = dir.write("cert.pem", certificate.cert_pem);
  const fs::path key = dir.write("key.pem", certificate.key_pem);
  // The TLS front connects to the responder's port once per incoming connection. It can therefore
  // start before a responder exists and serve both blocks below, each with a responder of its own.
  tolv_test::PeerProcess tls = tolv_test::PeerProcess::start(
      {"socat", "OPENSSL-LISTEN:8643,reuseaddr,fork,verify=0,cert=" + cert.string() + ",key=" + key.string(),
       "TCP:127.0.0.1:" + std::to_string(kResponderPort)},
      {}, dir.path() / "tls.log");
  ASSERT_TRUE(tls.wait_for_tcp_port(8643)) << tls.log();
  SocketSink second(dir.path(), kSinkPort);
  ASSERT_TRUE(second.ready());

  DeviceRoute secure = printer_route("ipps", ExecutionAdapter::Ipp, "ipps://127.0.0.1:8643/ipp/print", 1);
  PrintCaps caps;
  caps.current = true;
  caps.accepting_jobs = true;
  // The route claims support for the PIN, so the test is about a printer whose replies contradict
  // its capabilities, not about one that is ruled out by them.
  caps.job_password_supported = true;
  caps.sides_supported = {"one-sided"};
  caps.media_supported = {"iso_a4_210x297mm"};
  caps.orientations_supported = {3};
  caps.document_formats_supported = {"application/pdf"};
  secure.print_caps = caps;
  const std::string pdf = small_pdf("confidential");
  PrintTicket ticket = plain_ticket(dir.write("secret.pdf", pdf));
  ticket.job_password = "1234";

  // Builds a responder script that reports success but lists job-password as unsupported in one
  // reply. With true that is the Validate-Job reply, before the document is sent; with false
  // Validate-Job looks fine and the Print-Job reply carries it, when the document is already
  // there. Job id 77 gives the client something to cancel.
  const auto ignoring = [](bool at_preflight) {
    return [at_preflight](const ReceivedHttpRequest& request, std::size_t) {
      const std::uint16_t op = operation_of(request);
      IppMessage reply = tolv_test::ipp_reply(0x0000);
      if (op == kIppPrintJob) ippAddInteger(reply.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 77);
      if ((op == kIppValidateJob && at_preflight) || (op == kIppPrintJob && !at_preflight)) {
        ippAddOutOfBand(reply.get(), IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_UNSUPPORTED_VALUE, "job-password");
      }
      return ScriptedHttpReply{200, tolv_test::encode_ipp(reply.get())};
    };
  };
  {
    // The enclosing block ends this responder's life before the next one binds the same port.
    tolv_test::IppResponder responder(kResponderPort, ignoring(true));
    const JobReceipt receipt = print(device_with({secure, sink_route(kSinkPort, 2)}), ticket);
    // The second status is `skipped`, not `not_tried`. A failure before effect would normally let
    // the next route run, but a raw socket cannot protect the PIN job and is ruled out.
    EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "skipped"}));
    EXPECT_EQ(
        receipt.attempts[0].detail,
        "Printer ignored Secure Print PIN (job-password) during preflight; refusing to print confidential "
        "document in the clear.");
    EXPECT_EQ(documents_in(responder.received(), pdf), 0);
  }
  {
    tolv_test::IppResponder responder(kResponderPort, ignoring(false));
    const JobReceipt receipt = print(device_with({secure, sink_route(kSinkPort, 2)}), ticket);
    // The document has reached the printer by now, so the job stops for review. The check below
    // looks for a Cancel-Job request among those received, whatever its place in the order.
    EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
    EXPECT_EQ(
        receipt.attempts[0].detail,
        "Printer ignored Secure Print PIN (job-password); attempted to cancel job. Check the printer tray.");
    bool cancelled = false;
    for (const auto& r : responder.received()) cancelled = cancelled || operation_of(r) == kIppCancelJob;
    EXPECT_TRUE(cancelled);
  }
  EXPECT_EQ(second.received(), "") << "the PIN job never reaches a plaintext printer";
}

}  // namespace
}  // namespace tolv
