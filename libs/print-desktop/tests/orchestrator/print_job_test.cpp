// Print jobs on routes that need no network: the OS print queue through a stand-in "lp", the
// rasterisation step with the helper absent and with a stand-in helper (every manifest
// limit), refused documents and tickets, and the ladder's events and receipt.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "job_test_support.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace job_test;

constexpr const char* kSent = "Handed to system print spooler. Check the printer for paper output.";
constexpr const char* kSpoolerUnconfirmed =
    "System print spooler did not confirm submission; check print queue before retrying.";

// TMPDIR points at a folder of the test's own so that staged copies can be watched.
class PrintJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tmpdir_ = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    runtime_.emplace();
  }
  void TearDown() override {
    runtime_.reset();
    if (saved_tmpdir_)
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  JobReceipt run_print(const DeviceSummary& device, const PrintTicket& ticket,
                       std::optional<std::string> route_id = std::nullopt, JobOptions options = {}) {
    return runtime_->block_on(print_job(sink, "device-1", device, std::move(route_id), std::nullopt, ticket,
                                        log.path() / "jobs.jsonl", std::move(options)));
  }

  // An "lp" that records its arguments and the staged file (content and mode), then answers.
  void fake_lp(const std::string& answer, int exit_code) {
    programs.add("lp",
                 "printf '%s\\n' \"$@\" > \"$FAKE_DIR/lp.args\"\n"
                 "for last; do :; done\n"
                 "cp \"$last\" \"$FAKE_DIR/lp.staged\"; stat -c %a \"$last\" > \"$FAKE_DIR/lp.mode\"\n"
                 "echo '" +
                     answer + "'\nexit " + std::to_string(exit_code) + "\n");
  }
  std::vector<std::string> lp_args() const {
    std::vector<std::string> out;
    std::string text = tolv_test::read_file(programs.file("lp.args"));
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  bool lp_ran() const { return fs::exists(programs.file("lp.args")); }
  std::vector<fs::path> tmp_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (!e.path().filename().string().starts_with("tolv-")) out.push_back(e.path());
    }
    return out;
  }

  tolv_test::TempDir tmp{"jobs-tmp"};
  tolv_test::TempDir docs{"jobs-docs"};
  tolv_test::TempDir log{"jobs-log"};
  tolv_test::FakePrograms programs;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<std::string> saved_tmpdir_;
  std::optional<Runtime> runtime_;
};

DeviceRoute queue_route(std::string id, std::optional<std::string> token, std::uint16_t priority = 58) {
  DeviceRoute r = printer_route(std::move(id), ExecutionAdapter::SystemPrint,
                                "system://print/" + token.value_or(""), priority);
  r.backend_token = std::move(token);
  return r;
}

DeviceRoute raster_only_ipp(std::uint16_t priority = 10) {
  DeviceRoute r =
      printer_route("ipp-raster", ExecutionAdapter::Ipp, "ipp://169.254.169.254/ipp/print", priority);
  PrintCaps caps;
  caps.document_formats_supported = {"image/URF", "image/pwg-raster"};
  r.print_caps = caps;
  return r;
}

TEST_F(PrintJobTest, SystemQueueHandsAPrivateCopyToLpAndFilesTheReceipt) {
  fake_lp("request id is Lab_Queue-7 (1 file(s))", 0);
  const std::string pdf = small_pdf();
  const fs::path doc = docs.write("report.pdf", pdf);
  PrintTicket ticket = plain_ticket(doc);
  ticket.copies = 3;
  ticket.sides = "two-sided-long-edge";
  ticket.color_mode = "monochrome";
  ticket.orientation = 4;
  const JobReceipt receipt = run_print(device_with({queue_route("q", "Lab_Queue")}), ticket);

  EXPECT_EQ(receipt.outcome, AttemptStatus::SentToPrinter);
  EXPECT_EQ(receipt.summary, kSent);
  ASSERT_EQ(receipt.attempts.size(), 1u);
  EXPECT_EQ(receipt.attempts[0].job_id, "Lab_Queue-7");
  EXPECT_EQ(receipt.attempts[0].bytes_transferred, pdf.size());
  EXPECT_TRUE(receipt.attempts[0].started_at && receipt.attempts[0].finished_at);
  EXPECT_EQ(receipt.metadata.at("winner_uri"), "system://print/Lab_Queue");
  EXPECT_FALSE(receipt.support_ref);
  EXPECT_TRUE(receipt.output_paths.empty());
  EXPECT_FALSE(receipt.page_count);

  const auto args = lp_args();
  ASSERT_GE(args.size(), 2u);
  const std::vector<std::string> head(args.begin(), args.end() - 1);
  EXPECT_EQ(head,
            (std::vector<std::string>{"-d", "Lab_Queue", "-n", "3", "-o", "sides=two-sided-long-edge", "-o",
                                      "media=iso_a4_210x297mm", "-o", "print-color-mode=monochrome", "-o",
                                      "orientation-requested=4", "--"}));
  const fs::path staged = args.back();
  EXPECT_EQ(staged.parent_path(), tmp.path());
  EXPECT_TRUE(staged.filename().string().starts_with("marlowtide-cups-"));
  EXPECT_EQ(staged.extension(), ".pdf");
  EXPECT_EQ(tolv_test::read_file(programs.file("lp.staged")), pdf);
  EXPECT_EQ(tolv_test::read_file(programs.file("lp.mode")), "600\n");
  EXPECT_TRUE(tmp_files().empty()) << "the staged copy is removed";

  EXPECT_EQ(sink->lines(),
            (std::vector<std::string>{"not_tried:Waiting", "trying:Validating and sending\u2026",
                                      std::string("sent_to_printer:") + kSent}));
  for (const auto& report : sink->reports()) {
    EXPECT_EQ(report.kind, DeviceKind::Printer);
    EXPECT_EQ(report.device_id, "device-1");
  }
  const auto filed = load_receipts(log.path() / "jobs.jsonl", 0);
  ASSERT_TRUE(filed);
  ASSERT_EQ(filed->size(), 1u);
  EXPECT_EQ(filed->front(), receipt);
}

TEST_F(PrintJobTest, TheWinnerIsFiledWithoutUserInformation) {
  fake_lp("request id is Lab_Queue-8 (1 file(s))", 0);
  DeviceRoute queue = queue_route("q", "Lab_Queue");
  queue.uri = "system://alice:secret@print/Lab_Queue";
  const JobReceipt receipt = run_print(device_with({queue}), plain_ticket(docs.write("a.pdf", small_pdf())));
  ASSERT_EQ(receipt.outcome, AttemptStatus::SentToPrinter);
  EXPECT_EQ(receipt.metadata.at("winner_uri"), "system://print/Lab_Queue");
  const auto filed = load_receipts(log.path() / "jobs.jsonl", 0);
  ASSERT_TRUE(filed && filed->size() == 1u);
  EXPECT_EQ(filed->front().metadata.at("winner_uri"), "system://print/Lab_Queue");
  EXPECT_EQ(tolv_test::read_file(log.path() / "jobs.jsonl").find("alice:secret@print"), std::string::npos);
}

TEST_F(PrintJobTest, SystemQueueOutcomes) {
  const fs::path doc = docs.write("page.pdf", small_pdf());
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::string answer;
    int exit_code;
    std::uint32_t copies;
    bool lp_present;
    std::vector<std::string> statuses;
    std::string first_detail;
    std::optional<std::string> job_id;
    std::string copies_arg;
  };
  const Case cases[] = {
      {"no request id",
       "Office_Printer",
       "queued",
       0,
       1,
       true,
       {"sent_to_printer", "not_tried"},
       kSent,
       std::nullopt,
       "1"},
      {"copies 0 never reaches lp",
       "Office_Printer",
       "",
       0,
       0,
       true,
       {"skipped", "skipped"},
       "Copies must be between 1 and 9999.",
       std::nullopt,
       ""},
      {"copies clamp to 999",
       "Office_Printer",
       "",
       0,
       5000,
       true,
       {"sent_to_printer", "not_tried"},
       kSent,
       std::nullopt,
       "999"},
      {"exit 1 stops the job for review",
       "Office_Printer",
       "lp: Error",
       1,
       1,
       true,
       {"needs_review", "not_tried"},
       kSpoolerUnconfirmed,
       std::nullopt,
       "1"},
      {"an option-like queue is refused before effect",
       " -abc",
       "",
       0,
       1,
       true,
       {"failed_before_effect", "sent_to_printer"},
       "Invalid or missing system printer queue name.",
       std::nullopt,
       ""},
      {"a queue with an inner blank is refused",
       "Office Printer",
       "",
       0,
       1,
       true,
       {"failed_before_effect", "sent_to_printer"},
       "Invalid or missing system printer queue name.",
       std::nullopt,
       ""},
      {"no queue token",
       std::nullopt,
       "",
       0,
       1,
       true,
       {"failed_before_effect", "sent_to_printer"},
       "Invalid or missing system printer queue name.",
       std::nullopt,
       ""},
      {"lp is not installed",
       "Office_Printer",
       "",
       0,
       1,
       false,
       {"failed_before_effect", "failed_before_effect"},
       "System print command (lp) is not available.",
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(programs.file("lp.args"));
    fs::remove(programs.file("lp"));
    if (c.lp_present) fake_lp(c.answer, c.exit_code);
    // Without the stand-in, PATH holds nothing else: the machine's own lp never runs.
    std::optional<tolv_test::FakePrograms> nothing_else;
    if (!c.lp_present) nothing_else.emplace(true);
    PrintTicket ticket = plain_ticket(doc);
    ticket.copies = c.copies;
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt = run_print(
        device_with({queue_route("first", c.token, 1), queue_route("second", "Backup_Queue", 2)}), ticket);
    EXPECT_EQ(statuses(receipt), c.statuses);
    EXPECT_EQ(receipt.attempts[0].detail, c.first_detail);
    EXPECT_EQ(receipt.attempts[0].job_id, c.job_id);
    if (c.statuses[0] == "needs_review") {
      EXPECT_EQ(receipt.summary, std::string(kSpoolerUnconfirmed) +
                                     " Automatic fallback stopped to avoid duplicate printing.");
      EXPECT_EQ(receipt.attempts[1].detail, "Waiting");
      EXPECT_FALSE(receipt.attempts[1].started_at);
      EXPECT_TRUE(receipt.support_ref);
      EXPECT_TRUE(receipt.metadata.empty());
    }
    if (!c.copies_arg.empty()) {
      EXPECT_EQ(lp_args().at(3), c.copies_arg);
    } else if (c.statuses[0] == "skipped") {
      EXPECT_FALSE(lp_ran());
    }
    EXPECT_TRUE(tmp_files().empty());
  }
}

TEST_F(PrintJobTest, RefusedDocumentsAndTicketsSendNothing) {
  fake_lp("request id is Q-1 (1 file(s))", 0);
  const fs::path good = docs.write("good.pdf", small_pdf());
  const fs::path empty = docs.write("empty.pdf", "");
  const fs::path big = docs.path() / "big.pdf";
  {
    docs.write("big.pdf", "%PDF-1.4\n");
    fs::resize_file(big, 257ull * 1024 * 1024);
  }
  const fs::path fifo = docs.path() / "fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = docs.path() / "folder.pdf";
  fs::create_directory(folder);
  const fs::path link = docs.path() / "link.pdf";
  fs::create_symlink(good, link);

  // An IPP route to an address the guard refuses: the checks end every case before any send.
  DeviceRoute checked = printer_route("ipp", ExecutionAdapter::Ipp, "ipp://169.254.169.254/ipp/print", 1);
  PrintCaps caps;
  caps.current = true;
  caps.accepting_jobs = true;
  caps.copies_supported = IntRange{1, 999};
  caps.sides_supported = {"one-sided"};
  caps.media_supported = {"iso_a4_210x297mm"};
  caps.color_modes_supported = {"color", "monochrome"};
  caps.orientations_supported = {3, 4};
  caps.resolutions_supported = {"300x300dpi", "600x600dpi"};
  caps.document_formats_supported = {"application/pdf"};
  checked.print_caps = caps;

  struct Case {
    const char* what;
    fs::path file;
    std::function<void(PrintTicket&)> change;
    std::string status;
    std::string message;
  };
  const auto same = [](PrintTicket&) {};
  const Case cases[] = {
      {"missing", docs.path() / "missing.pdf", same, "failed_before_effect",
       "Selected file does not exist or cannot be read."},
      {"zero bytes", empty, same, "failed_before_effect", "Selected file is empty (0 bytes)."},
      {"oversized", big, same, "failed_before_effect", "Selected file exceeds the 256 MiB safety limit."},
      {"a FIFO", fifo, same, "failed_before_effect", "Selected path is not a regular file."},
      {"a folder", folder, same, "failed_before_effect", "Selected path is a folder, not a file."},
      {"a link", link, same, "failed_before_effect",
       "Refused to read through a symbolic link or reparse point."},
      {"unknown media", good, [](PrintTicket& t) { t.media = "na_moon_1x1in"; }, "skipped",
       "This path does not advertise the selected paper size."},
      {"copies 0", good, [](PrintTicket& t) { t.copies = 0; }, "skipped",
       "Copies must be between 1 and 9999."},
      {"copies 1000", good, [](PrintTicket& t) { t.copies = 1000; }, "skipped",
       "This path supports 1 to 999 copies."},
      {"an absurd resolution", good, [](PrintTicket& t) { t.resolution = "99999x1dpi"; }, "skipped",
       "This path does not support the selected print resolution."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintTicket ticket = plain_ticket(c.file);
    c.change(ticket);
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt = run_print(device_with({checked}), ticket);
    ASSERT_EQ(receipt.attempts.size(), 1u);
    EXPECT_EQ(json_name(receipt.attempts[0].status), c.status);
    EXPECT_EQ(receipt.attempts[0].detail, c.message);
    EXPECT_EQ(receipt.outcome, AttemptStatus::FailedBeforeEffect);
    // A failed preparation names itself in the summary; a skip keeps the default.
    EXPECT_EQ(receipt.summary, c.status == "skipped"
                                   ? "All safe print connections failed before sending the document."
                                   : c.message);
    EXPECT_TRUE(receipt.support_ref);
    EXPECT_FALSE(lp_ran()) << "nothing was handed to the queue";
    EXPECT_EQ(sink->reports().size(), 3u);
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(PrintJobTest, WithoutTheHelperRasterisationFailsBeforeEffectAndTheJobGoesOn) {
  fake_lp("request id is Q-2 (1 file(s))", 0);
  const fs::path doc = docs.write("page.pdf", small_pdf());
  const JobReceipt receipt =
      run_print(device_with({raster_only_ipp(1), queue_route("q", "Lab_Queue", 2)}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "sent_to_printer"}));
  EXPECT_EQ(receipt.attempts[0].detail, "Native PDF rasterizer is unavailable on this platform.");
  EXPECT_EQ(receipt.summary, kSent);
  EXPECT_EQ(
      sink->lines(),
      (std::vector<std::string>{
          "not_tried:Waiting | not_tried:Waiting", "trying:Validating and sending\u2026 | not_tried:Waiting",
          "trying:Rasterizing PDF to image/urf\u2026 | not_tried:Waiting",
          "failed_before_effect:Native PDF rasterizer is unavailable on this platform. | not_tried:Waiting",
          "failed_before_effect:Native PDF rasterizer is unavailable on this platform. | trying:Validating "
          "and "
          "sending\u2026",
          std::string("failed_before_effect:Native PDF rasterizer is unavailable on this platform. | "
                      "sent_to_printer:") +
              kSent}));
  EXPECT_TRUE(tmp_files().empty()) << "the staged PDF is gone";
}

TEST_F(PrintJobTest, IppRouteWithoutPdfOrRasterIsSkippedAndNonPrintAdaptersToo) {
  fake_lp("", 0);
  const fs::path doc = docs.write("page.pdf", small_pdf());
  DeviceRoute jpeg_only = raster_only_ipp(1);
  jpeg_only.print_caps->document_formats_supported = {"image/jpeg"};
  DeviceRoute wsd = printer_route("wsd", ExecutionAdapter::Wsd, "http://169.254.169.254:5357/x", 2);
  const JobReceipt receipt = run_print(device_with({jpeg_only, wsd}), plain_ticket(doc));
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"skipped", "skipped"}));
  EXPECT_EQ(receipt.attempts[0].detail,
            "Printer does not advertise PDF, Apple URF, or PWG Raster; trying next route.");
  EXPECT_EQ(receipt.attempts[1].detail, "Connection type does not support direct printing.");
  EXPECT_EQ(receipt.summary, "All safe print connections failed before sending the document.");
  // 1 + 2n events for n routes that end before effect.
  EXPECT_EQ(sink->reports().size(), 5u);
}

TEST_F(PrintJobTest, JobsWithoutRoutes) {
  const fs::path doc = docs.write("page.pdf", small_pdf());
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("Auto"), std::optional<std::string>()}) {
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt = run_print(
        device_with(id ? std::vector<DeviceRoute>{queue_route("q", "Q")} : std::vector<DeviceRoute>{}),
        plain_ticket(doc), id);
    EXPECT_EQ(receipt.outcome, AttemptStatus::FailedBeforeEffect);
    EXPECT_EQ(receipt.summary, "No current printable connection is available for this printer.");
    EXPECT_TRUE(receipt.attempts.empty());
    EXPECT_TRUE(receipt.support_ref);
    EXPECT_EQ(receipt.kind, DeviceKind::Printer);
    EXPECT_EQ(receipt.device_name, "Lab device");
    EXPECT_EQ(sink->reports().size(), 1u);
  }
}

TEST_F(PrintJobTest, AnUnwritableReceiptLogStillGivesTheReceipt) {
  fake_lp("", 0);
  const fs::path doc = docs.write("page.pdf", small_pdf());
  const fs::path blocked = log.write("not-a-folder", "x") / "jobs.jsonl";
  const JobReceipt receipt =
      runtime_->block_on(print_job(sink, "device-1", device_with({queue_route("q", "Q")}), std::nullopt,
                                   std::nullopt, plain_ticket(doc), blocked));
  EXPECT_EQ(receipt.outcome, AttemptStatus::SentToPrinter);
  EXPECT_FALSE(fs::exists(blocked));
}

// A stand-in helper: writes the page files the case asks for into its folder ($3) and prints
// the manifest; it also keeps its arguments and a copy of the staged PDF ($2).
struct HelperCase {
  const char* what;
  std::string body;  // shell lines; $D is the page folder
  std::string message;
};

TEST_F(PrintJobTest, RasterHelperOutcomesAndManifestLimits) {
  fake_lp("request id is Q-3 (1 file(s))", 0);
  const std::string pdf = small_pdf();
  const fs::path doc = docs.write("page.pdf", pdf);
  const std::string budget_left = std::to_string(268435456 - 100 * 100 + 1);
  const HelperCase cases[] = {
      {"exit code 3", "echo broken >&2; exit 3", "Could not rasterize PDF pages for this printer."},
      {"manifest not JSON", "echo 'pages: none'", "Rasterizer returned invalid manifest."},
      {"manifest with trailing text", "echo '{\"pages\":[]} x'", "Rasterizer returned invalid manifest."},
      {"manifest over 2 MiB", "head -c 2200000 /dev/zero | tr '\\0' ' '; echo '{\"pages\":[]}'",
       "Rasterizer returned invalid manifest."},
      {"no pages", "echo '{\"pages\":[]}'", "PDF contained zero renderable pages."},
      {"byte count overflow",
       "echo '{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":4294967295,\"height\":4294967295,"
       "\"color_space\":\"rgb\",\"dpi\":300}]}'",
       "PDF page dimensions exceeded safe raster limits."},
      {"one page over 256 MiB",
       "echo '{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":10000,\"height\":10000,\"color_space\":\"rgb\","
       "\"dpi\":300}]}'",
       "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller page "
       "ranges."},
      {"zero-sized page",
       "echo "
       "'{\"pages\":[{\"file\":\"'$D'/"
       "p1\",\"width\":0,\"height\":10,\"color_space\":\"gray\",\"dpi\":300}]}'",
       "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller page "
       "ranges."},
      {"the second page passes the budget",
       "head -c 10000 /dev/zero > $D/p1; echo "
       "'{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":100,\"height\":100,"
       "\"color_space\":\"gray\",\"dpi\":300},{\"file\":\"'$D'/p2\",\"width\":" +
           budget_left + ",\"height\":1,\"color_space\":\"gray\",\"dpi\":300}]}'",
       "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller page "
       "ranges."},
      {"a page outside the folder",
       "echo '{\"pages\":[{\"file\":\"/etc/hostname\",\"width\":1,\"height\":1,\"color_space\":\"gray\","
       "\"dpi\":300}]}'",
       "Rasterizer returned an invalid or oversized page file."},
      {"a page that is a link",
       "head -c 4 /dev/zero > $D/real; ln -s $D/real $D/p1; echo "
       "'{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":2,"
       "\"height\":2,\"color_space\":\"gray\",\"dpi\":300}]}'",
       "Rasterizer returned an invalid or oversized page file."},
      {"one byte too few",
       "head -c 29 /dev/zero > $D/p1; echo '{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":10,\"height\":1,"
       "\"color_space\":\"rgb\",\"dpi\":300}]}'",
       "Rasterized page dimensions did not match raw pixel buffer."},
      {"Gray in capitals counts three channels",
       "head -c 10 /dev/zero > $D/p1; echo '{\"pages\":[{\"file\":\"'$D'/p1\",\"width\":10,\"height\":1,"
       "\"color_space\":\"Gray\",\"dpi\":300}]}'",
       "Rasterized page dimensions did not match raw pixel buffer."},
      {"a helper that runs too long", "sleep 30", "Could not rasterize PDF pages for this printer."},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path helper =
        programs.add("marlowtide-apple-bridge",
                     "printf '%s\\n' \"$@\" > \"$FAKE_DIR/helper.args\"\ncp \"$2\" \"$FAKE_DIR/staged\"\n"
                     "stat -c %a \"$2\" > \"$FAKE_DIR/staged.mode\"\nD=\"$3\"\n" +
                         c.body + "\n");
    JobOptions options;
    options.bridge.program = helper;
    options.bridge.longest_run = 2s;
    PrintTicket ticket = plain_ticket(doc);
    ticket.color_mode = "MONOCHROME";
    sink = std::make_shared<RecordingSink>();
    fs::remove(programs.file("lp.args"));
    const JobReceipt receipt = run_print(device_with({raster_only_ipp(1), queue_route("q", "Lab_Queue", 2)}),
                                         ticket, std::nullopt, options);
    EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "sent_to_printer"}));
    EXPECT_EQ(receipt.attempts[0].detail, c.message);
    EXPECT_EQ(receipt.summary, kSent) << "a failed rasterisation leaves the summary alone";
    EXPECT_TRUE(lp_ran()) << "the job went on to the next route";

    const std::string args = tolv_test::read_file(programs.file("helper.args"));
    EXPECT_TRUE(args.starts_with("pdf-raster\n" + tmp.path().string() + "/marlowtide-pdf-")) << args;
    EXPECT_NE(args.find(".pdf\n" + tmp.path().string() + "/marlowtide-raster-"), std::string::npos) << args;
    EXPECT_TRUE(args.ends_with("\n300\ngray\n")) << args;
    EXPECT_EQ(tolv_test::read_file(programs.file("staged")), pdf);
    EXPECT_EQ(tolv_test::read_file(programs.file("staged.mode")), "600\n");
    EXPECT_TRUE(tmp_files().empty()) << "the staged PDF and the page folder are gone";
  }
}

TEST_F(PrintJobTest, ColourTicketsAskTheHelperForRgb) {
  fake_lp("", 0);
  const fs::path doc = docs.write("page.pdf", small_pdf());
  const fs::path helper =
      programs.add("marlowtide-apple-bridge",
                   "printf '%s\\n' \"$@\" > \"$FAKE_DIR/helper.args\"\necho '{\"pages\":[]}'\n");
  JobOptions options;
  options.bridge.program = helper;
  PrintTicket ticket = plain_ticket(doc);
  ticket.color_mode = "color";
  DeviceRoute pwg = raster_only_ipp(1);
  pwg.print_caps->document_formats_supported = {"image/pwg-raster"};
  (void)run_print(device_with({pwg}), ticket, std::nullopt, options);
  EXPECT_TRUE(tolv_test::read_file(programs.file("helper.args")).ends_with("\n300\nrgb\n"));
  EXPECT_EQ(sink->lines().at(2), "trying:Rasterizing PDF to image/pwg-raster\u2026");
}

}  // namespace
}  // namespace tolv
