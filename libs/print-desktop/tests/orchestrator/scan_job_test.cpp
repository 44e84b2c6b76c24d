// Scan jobs on routes that need no network: the SANE tool and the macOS helper through
// stand-in programs, the helper's absence, routes that cannot scan, and the scan success
// rules with their texts, pages, paths, winner and events.
#include <filesystem>

#include "job_test_support.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace job_test;
using namespace std::chrono_literals;

class ScanJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = jpeg_page(80, 60);
    page_file = programs.dir() / "page.jpg";
    // Binary mode keeps the file identical to the page string, which the helper test later
    // compares byte for byte with a saved output.
    std::FILE* f = std::fopen(page_file.c_str(), "wb");
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
    runtime_.emplace();
  }
  ScanTicket ticket(std::string format) const {
    ScanTicket t;
    t.output_dir = (dir.path() / "scans").string();
    t.file_name = "Lab scan";
    t.format = std::move(format);
    t.resolution = 150;
    t.timeout_secs = 30;
    return t;
  }
  // Runs a job to its end on the calling thread. The two empty optionals leave the route choice to
  // the job; the first is where NoScannerRouteAtAll passes "wsd". Receipts go to jobs.jsonl inside
  // the temporary folder, so each test starts with no log.
  JobReceipt run_scan(const DeviceSummary& device, const ScanTicket& t, JobOptions options = {}) {
    return runtime_->block_on(scan_job(sink, "device-1", device, std::nullopt, std::nullopt, t,
                                       dir.path() / "jobs.jsonl", std::move(options)));
  }

  tolv_test::TempDir dir{"jobs-scan"};
  tolv_test::FakePrograms programs;
  std::string page;
  fs::path page_file;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<Runtime> runtime_;
};

// Two usable SANE routes are offered in each case, and the second stays not_tried throughout. Once
// scanimage has run, even a failure without an image ends the job instead of starting a second
// capture.
TEST_F(ScanJobTest, SaneOutcomes) {
  struct Case {
    const char* what;
    std::string script;
    std::string format;
    std::vector<std::string> statuses;
    std::string detail;
    std::vector<std::string> files;
  };
  const std::string cat_page = "cat '" + page_file.string() + "'";
  const Case cases[] = {
      {"a clean page as PDF",
       cat_page,
       "pdf",
       {"saved", "not_tried"},
       "Saved scan via local SANE scanner.",
       {"Lab scan.pdf"}},
      {"a clean page as JPEG",
       cat_page,
       "jpeg",
       {"saved", "not_tried"},
       "Saved scan via local SANE scanner.",
       {"Lab scan.jpg"}},
      {"a jam after part of a page",
       cat_page + "; exit 6",
       "jpeg",
       {"partial_saved", "not_tried"},
       "Saved partial local scan output; please review.",
       {"Lab scan.jpg"}},
      {"a failed run without an image stops the job",
       "echo jammed >&2; exit 6",
       "jpeg",
       {"needs_review", "not_tried"},
       "Local scanner capture did not finish cleanly.",
       {}},
      {"a clean run without output stops the job",
       "exit 0",
       "jpeg",
       {"needs_review", "not_tried"},
       "Local scanner returned no image data.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the cases save "Lab scan.jpg". Without a fresh folder the later one would find that
    // name taken and the expected file list would no longer hold.
    fs::remove_all(dir.path() / "scans");
    programs.add("scanimage",
                 "echo \"$SANE_DEFAULT_DEVICE $*\" > \"$FAKE_DIR/scanimage.args\"\n" + c.script + "\n");
    // A new sink per case makes the event count below belong to one job.
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt =
        run_scan(device_with({sane_route("test:0", 1), sane_route("test:1", 2)}), ticket(c.format));
    EXPECT_EQ(statuses(receipt), c.statuses);
    EXPECT_EQ(receipt.attempts[0].detail, c.detail);
    EXPECT_EQ(receipt.summary, c.detail);
    // The count is absent only where nothing was captured. The jam after part of a page still
    // counts as 1, like a clean page.
    EXPECT_EQ(receipt.attempts[0].pages_captured, c.statuses[0] == "needs_review" && c.files.empty()
                                                      ? std::nullopt
                                                      : std::optional<std::uint64_t>(1));
    std::vector<std::string> files;
    for (const auto& p : receipt.output_paths) files.push_back(fs::path(p).filename().string());
    EXPECT_EQ(files, c.files);
    // Only a clean save names a winner; partial_saved has an output file but no winner_uri.
    EXPECT_EQ(receipt.metadata.contains("winner_uri"), c.statuses[0] == "saved");
    // A support reference comes with needs_review only, not with a partial save.
    EXPECT_EQ(receipt.support_ref.has_value(), c.statuses[0] == "needs_review");
    EXPECT_FALSE(receipt.attempts[0].job_id || receipt.attempts[0].bytes_transferred);
    // Seven characters cover "test:0" and the blank after it. Each run overwrites the note, so a
    // run on the second route would have left "test:1 " here.
    EXPECT_EQ(tolv_test::read_file(programs.file("scanimage.args")).substr(0, 7), "test:0 ");
    // One event for the job and two for the route that was tried; the route left as not_tried adds
    // none.
    EXPECT_EQ(sink->reports().size(), 3u);
  }
}

// The script picks its output by the second argument, so both file name and content depend on what
// scanimage was told. If " png" were passed on with its blank, the script would fall through to
// the JPEG branch and the signature check would fail.
TEST_F(ScanJobTest, TheSavedNameFollowsTheFormatScanimageWasAskedFor) {
  // The stand-in writes the signature of the format it is asked for.
  programs.add("scanimage",
               "case \"$2\" in png) printf '\\211PNG-page';; tiff) printf 'II*\\000tiff-page';;"
               " *) printf '\\377\\330\\377jpeg-page';; esac\n");
  struct Case {
    std::string format;
    std::string file;
    std::string_view signature;
  };
  // The TIFF signature ends in a zero byte, so its length is given; a view made from the plain
  // literal would stop after "II*" and test one byte less.
  const Case cases[] = {
      {"png", "Lab scan.png", "\x89PNG"},
      {" png", "Lab scan.png", "\x89PNG"},
      {"tiff ", "Lab scan.tiff", std::string_view("II*\0", 4)},
      {" TIF\t", "Lab scan.tiff", std::string_view("II*\0", 4)},
      {"jpeg", "Lab scan.jpg", "\xFF\xD8\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format '" + c.format + "'");
    fs::remove_all(dir.path() / "scans");
    const JobReceipt receipt = run_scan(device_with({sane_route("test:0", 1)}), ticket(c.format));
    ASSERT_EQ(receipt.output_paths.size(), 1u);
    EXPECT_EQ(fs::path(receipt.output_paths[0]).filename(), c.file);
    EXPECT_TRUE(tolv_test::read_file(receipt.output_paths[0]).starts_with(c.signature));
  }
}

// Three routes in a row end before any page is captured, each for another reason, and the job
// moves on each time until the fourth saves. No helper program is set in the options, which is
// what makes the second route fail.
TEST_F(ScanJobTest, RoutesThatFailBeforeEffectHandOnToTheNext) {
  programs.add("scanimage", "cat '" + page_file.string() + "'\n");
  DeviceRoute wsd = scanner_route("wsd", ExecutionAdapter::Wsd, "http://169.254.169.254:5357/x", 1);
  const JobReceipt receipt = run_scan(
      device_with({wsd, ica_route(2), sane_route(std::nullopt, 3), sane_route("test:0", 4)}), ticket("pdf"));
  EXPECT_EQ(statuses(receipt),
            (std::vector<std::string>{"skipped", "failed_before_effect", "failed_before_effect", "saved"}));
  EXPECT_EQ(receipt.attempts[0].detail, "Connection type does not support direct scanning.");
  EXPECT_EQ(receipt.attempts[1].detail, "macOS ImageCaptureCore bridge is unavailable.");
  EXPECT_EQ(receipt.attempts[2].detail, "Invalid or missing SANE scanner device identifier.");
  EXPECT_EQ(receipt.outcome, AttemptStatus::Saved);
  EXPECT_EQ(receipt.page_count, 1u);
  EXPECT_EQ(receipt.metadata.at("winner_uri"), "scanimage:test:0");
  // Nine events: one for the job and two for each of the four routes, the skipped one included.
  EXPECT_EQ(sink->reports().size(), 1u + 2 * 4);
  for (const auto& report : sink->reports()) EXPECT_EQ(report.kind, DeviceKind::Scanner);
  // The log must hold exactly one receipt, and reading it back must give the same value the caller
  // got, so a field lost in writing or parsing shows up here.
  const auto filed = load_receipts(dir.path() / "jobs.jsonl", 0);
  ASSERT_TRUE(filed && filed->size() == 1u);
  EXPECT_EQ(filed->front(), receipt);
}

// Tells apart two kinds of nothing to scan with: a device without routes gives no attempts but a
// support reference, while a route that cannot scan is listed as skipped and the job ends as
// failed_before_effect.
TEST_F(ScanJobTest, NoScannerRouteAtAll) {
  DeviceRoute wsd = scanner_route("wsd", ExecutionAdapter::Wsd, "http://169.254.169.254:5357/x", 1);
  JobReceipt receipt = run_scan(device_with({}), ticket("pdf"));
  EXPECT_EQ(receipt.summary, "No current scannable connection is available for this scanner.");
  EXPECT_TRUE(receipt.attempts.empty() && receipt.support_ref);
  // Calls the job directly because run_scan can neither name a route nor leave out the receipt
  // log.
  receipt = runtime_->block_on(scan_job(sink, "device-1", device_with({wsd}), std::string("wsd"),
                                        std::nullopt, ticket("pdf"), std::nullopt));
  EXPECT_EQ(statuses(receipt), std::vector<std::string>{"skipped"});
  EXPECT_EQ(receipt.summary, "All scan paths failed before capturing pages.");
  EXPECT_EQ(receipt.outcome, AttemptStatus::FailedBeforeEffect);
}

TEST_F(ScanJobTest, HelperCapturesThroughAStandIn) {
  // The fifth argument is the folder for the pages; the script puts two copies there and names
  // them in the JSON reply. It also writes its arguments one to a line, which lets the last check
  // prove that "--device" is directly followed by "ICA-1".
  const fs::path helper = programs.add(
      "marlowtide-apple-bridge",
      "printf '%s\\n' \"$@\" > \"$FAKE_DIR/ica.args\"\nD=\"$5\"\n"
      "cp '" +
          page_file.string() + "' \"$D/1.jpg\"; cp '" + page_file.string() +
          "' \"$D/2.jpg\"\n"
          "echo '{\"pages\":[\"'$D'/1.jpg\",\"'$D'/2.jpg\"],\"partial\":false,\"actual_duplex\":true,"
          "\"actual_dpi\":200}'\n");
  JobOptions options;
  options.bridge.program = helper;
  const JobReceipt receipt = run_scan(device_with({ica_route(1)}), ticket("jpeg"), options);
  EXPECT_EQ(statuses(receipt), std::vector<std::string>{"saved"});
  EXPECT_EQ(receipt.summary, "Saved 2 page(s) via macOS ImageCaptureCore.");
  ASSERT_EQ(receipt.output_paths.size(), 2u);
  EXPECT_EQ(tolv_test::read_file(receipt.output_paths[0]), page);
  // The ticket made here sets no duplex; the reply's actual_duplex is what marks page 2 as a back
  // side. Both captured files were equal, so a difference from the source page can only come from
  // the saving step.
  EXPECT_NE(tolv_test::read_file(receipt.output_paths[1]), page) << "the back side is turned";
  EXPECT_NE(tolv_test::read_file(programs.file("ica.args")).find("--device\nICA-1\n"), std::string::npos);
}

// The capture works and only the saving fails, so the receipt still counts one page while listing
// no paths, and the second route is not used to scan again.
TEST_F(ScanJobTest, WritesThatAllFailEndForReview) {
  programs.add("scanimage", "cat '" + page_file.string() + "'\n");
  const fs::path file = dir.write("not-a-folder", "keep");
  ScanTicket t = ticket("jpeg");
  // A regular file where the folder should be makes creating the folder fail; the last check
  // proves that the file was left as it was.
  t.output_dir = file.string();
  const JobReceipt receipt = run_scan(device_with({sane_route("test:0", 1), sane_route("test:1", 2)}), t);
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
  EXPECT_EQ(receipt.summary, "Could not create scan output folder.");
  EXPECT_EQ(receipt.page_count, 1u);
  EXPECT_TRUE(receipt.output_paths.empty());
  EXPECT_EQ(tolv_test::read_file(file), "keep");
}

TEST_F(ScanJobTest, ADroppedJobKillsTheChildItIsWaitingFor) {
  using Clock = std::chrono::steady_clock;
  // Each stand-in leaves its pid and then blocks far longer than the drop comes.
  const std::string hang = "echo $$ > \"$FAKE_DIR/pid\"; exec sleep 20\n";
  const std::string helper_pages =
      "D=\"$5\"; cp '" + page_file.string() + "' \"$D/1.jpg\"\n"
      "echo '{\"pages\":[\"'$D'/1.jpg\"],\"partial\":false}'\n";
  struct Case {
    const char* what;
    DeviceRoute route;
    std::string scanimage;
    std::string helper;
    bool ocr;
  };
  // In the third case the helper is started twice: the ica-scan call delivers a page and exits,
  // and the later call for the text is the one that hangs.
  const Case cases[] = {
      {"scanimage capturing", sane_route("test:0", 1), hang, "", false},
      {"the helper capturing", ica_route(1), "", hang, false},
      {"the helper reading the saved pages' text", ica_route(1), "",
       "if [ \"$1\" = ica-scan ]; then " + helper_pages + "exit 0; fi\n" + hang, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A leftover id from the case before would name a process already gone, and the check at the
    // end would pass without any child having started.
    fs::remove(programs.file("pid"));
    programs.add("scanimage", c.scanimage);
    JobOptions options;
    options.bridge.program = programs.add("marlowtide-apple-bridge", c.helper);
    ScanTicket t = ticket("pdf");
    t.ocr_searchable_pdf = c.ocr;
    const auto start = Clock::now();
    // The timeout drops the job after 1.5 seconds. The child would sleep for 20 and the ticket
    // allows 30, so finishing within 6 seconds shows that neither of those ended the wait.
    const auto outcome = runtime_->block_on(
        with_timeout(scan_job(sink, "device-1", device_with({c.route}), std::nullopt, std::nullopt, t,
                              std::nullopt, options),
                     1500ms));
    EXPECT_FALSE(outcome.has_value());
    EXPECT_LT(Clock::now() - start, 6s);
    const std::string pid = tolv_test::read_file(programs.file("pid"));
    ASSERT_FALSE(pid.empty());
    // The last character cut off is the newline from echo. A killed child keeps its /proc entry
    // until its parent has waited for it, so this asks for reaping as well as killing.
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.size() - 1))) << "the child still runs";
  }
}

TEST_F(ScanJobTest, AReplacementNoteIsSetOffFromTheSummaryByABlank) {
  const std::string two_pages = "D=\"$5\"; cp '" + page_file.string() + "' \"$D/1.jpg\"; cp '" +
                                page_file.string() +
                                "' \"$D/2.jpg\"\n"
                                "echo '{\"pages\":[\"'$D'/1.jpg\",\"'$D'/2.jpg\"],\"partial\":false}'\n";
  JobOptions options;
  options.bridge.program = programs.add("marlowtide-apple-bridge", two_pages);
  const fs::path file = dir.write("not-a-folder", "keep");
  ScanTicket into_file = ticket("jpeg");
  into_file.output_dir = file.string();
  // The expected summary is two sentences from different places: the helper's own, with its page
  // count, and the save note that SaneOutcomes never sees, joined by one blank.
  JobReceipt receipt = run_scan(device_with({ica_route(1)}), into_file, options);
  EXPECT_EQ(statuses(receipt), std::vector<std::string>{"needs_review"});
  EXPECT_EQ(receipt.summary,
            "Captured 2 page(s) via macOS ImageCaptureCore, but saving to disk failed. Could not create scan "
            "output folder.");

  // A page that cannot go into a PDF is kept as it came; the fallback sentence replaces the note.
  programs.add("scanimage", "printf '\\211PNG-page'\n");
  // scanimage exits cleanly here, yet the status is partial_saved, because the PDF that was asked
  // for could not be built from these bytes.
  receipt = run_scan(device_with({sane_route("test:0", 1)}), ticket("pdf"));
  EXPECT_EQ(statuses(receipt), std::vector<std::string>{"partial_saved"});
  EXPECT_EQ(receipt.summary,
            "Saved partial local scan output; please review. PDF assembly failed; preserved raw JPEG page "
            "instead.");
}

}  // namespace
}  // namespace tolv
