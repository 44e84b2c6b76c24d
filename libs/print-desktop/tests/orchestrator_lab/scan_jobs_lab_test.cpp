// Whole scan jobs against the scripted eSCL scanner (both client profiles, busy, empty feeder,
// page-loop faults) and SANE's test scanner (also jammed), with Ghostscript on PATH and
// without: attempts, events, the filed receipt and the files in the scan folder.
#include <chrono>
#include <fstream>

#include "escl_fixture.hpp"
#include "lab_jobs.hpp"
#include "print_core/escl/scan_job.hpp"
#include "print_core/store/receipt_log.hpp"
#include "tolv_test/escl_timings.hpp"
#include "tolv_test/fake_programs.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace job_lab;
using namespace job_test;
using escl_lab::created;
using escl_lab::EsclFixture;
using escl_lab::FixtureReply;
using escl_lab::page;
using escl_lab::reply;
using escl_lab::xml_reply;

// Scans go to a device with an eSCL route at priority 1 and SANE's test backend at priority 2, so
// a case shows both what the first route did and whether the second took over. start_scanner
// creates the scripted scanner with default replies, then lets the test's script replace them. It
// has to run before device() or posts(), which read the current fixture. A new call starts with a
// new request log, while the scan folder and the filed receipts carry over within a test unless it
// clears them.
std::string status_xml(const std::string& name) {
  return tolv_test::read_file(fs::path(TOLV_SOURCE_DIR) / "libs/print-core/tests/data/escl" / name);
}

// Returns -1 when qpdf fails, which cannot equal an expected page count. qpdf also exits with a
// code other than 0 for mere warnings, so a damaged but readable PDF fails the check too.
int qpdf_pages(const std::string& path) {
  const auto run = tolv_test::run_command({"qpdf", "--show-npages", path});
  return run.exit_code == 0 ? std::stoi(run.output) : -1;
}

// Drops the folder, which differs from run to run, and keeps the order of the receipt.
std::vector<std::string> file_names(const JobReceipt& receipt) {
  std::vector<std::string> out;
  for (const auto& p : receipt.output_paths) out.push_back(fs::path(p).filename().string());
  return out;
}

class ScanJobsLab : public JobLab {
 protected:
  void SetUp() override {
    JobLab::SetUp();
    // A skip inside JobLab::SetUp returns from that function alone, so without this check the
    // set-up would carry on outside the lab.
    if (IsSkipped()) return;
    options.escl_timings = tolv_test::quick_escl_timings();
    const auto config = tolv_test::write_sane_test_config(dir.path() / "sane", sane_conf);
    // scanimage looks for its backend configuration in this folder and inherits the variable, so
    // it has to be set before the first scan.
    setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  }
  // The defaults are a loaded feeder, a job that is created and a delete that succeeds.
  // NextDocument has no default, so a script whose job gets created has to supply the pages or the
  // fault itself.
  void start_scanner(const std::function<void(EsclFixture&)>& script) {
    fixture = std::make_unique<EsclFixture>(EsclFixture::Options{});
    fixture->on("GET", "/eSCL/ScannerStatus", {xml_reply(status_xml("hp-status-adf-loaded.xml"))});
    fixture->on("POST", "/eSCL/ScanJobs", {created("/eSCL/ScanJobs/7")});
    fixture->on("DELETE", "/eSCL/ScanJobs/7", {reply(200)});
    script(*fixture);
  }
  // The mode picks the eSCL client profile. `auto` starts with AirScan and may go on to Mopria
  // when the first is declined before effect, while `airscan` and `mopria` name a single one.
  ScanTicket ticket(std::string format, std::string mode = "auto") const {
    ScanTicket t;
    t.output_dir = (dir.path() / "Scans").string();
    t.file_name = "Lab scan";
    t.source = "feeder";
    t.format = std::move(format);
    t.color_mode = "grey";
    t.page_size = "a4";
    t.compatibility_mode = std::move(mode);
    t.resolution = 75;
    t.timeout_secs = 60;
    return t;
  }
  // Reads the base URL from the current fixture, so it is called again after each start_scanner
  // and its result should not be kept across one.
  DeviceSummary device() const {
    DeviceRoute sane = scanner_route("sane", ExecutionAdapter::SystemScan, "scanimage:test:0", 2);
    sane.backend_token = "test:0";
    return device_with({scanner_route("escl", ExecutionAdapter::Escl, fixture->base_url(), 1), sane});
  }
  std::vector<std::string> scanner_log() const { return fixture->log(); }
  // Adds one for each logged request line that begins with POST, the method that creates a scan
  // job in eSCL.
  int posts() const {
    int n = 0;
    for (const auto& line : fixture->log()) n += line.starts_with("POST ");
    return n;
  }

  JobOptions options;
  std::vector<std::string> sane_conf;
  std::unique_ptr<EsclFixture> fixture;
};

TEST_F(ScanJobsLab, EsclCaptureOutcomes) {
  const std::string p1 = jpeg_page(120, 160, 180), p2 = jpeg_page(120, 160, 150),
                    p3 = jpeg_page(120, 160, 120);
  const std::string pdf1 = small_pdf("scanner page one"), pdf2 = small_pdf("scanner page two");
  FixtureReply huge = page("");
  // One byte over the cap, the smallest page that has to be refused.
  huge.generated_body_size = kEsclPageByteCap + 1;
  FixtureReply drop;
  drop.drop_connection = true;
  struct Case {
    const char* what;
    std::function<void(EsclFixture&)> script;
    ScanTicket ticket;
    std::vector<std::string> statuses;
    std::string detail;
    std::vector<std::string> files;
    int pdf_pages;  // of the first file, when it is a PDF
    int posts;      // job creations the scanner saw
  };
  // Some values switch a check off: an empty detail, a pdf_pages of 0 and a negative posts. The
  // busy case uses -1 because how often a busy scanner is asked again is left open.
  const Case cases[] = {
      {"AirScan: three JPEG pages into one PDF",
       [&](EsclFixture& f) {
         // The 404 after the last page is how an eSCL scanner says that there are no more pages,
         // so it ends the loop normally and is not an error.
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page(p1), page(p2), page(p3), reply(404)});
       },
       ticket("PDF"),
       {"saved", "not_tried"},
       "Saved 3 page(s) via AirScan.",
       {"Lab scan.pdf"},
       3,
       1},
      {"AirScan declined before effect, Mopria's own PDFs",
       [&](EsclFixture& f) {
         // The first reply goes to AirScan and the second to Mopria, which makes the 2 posts
         // expected. Pages that arrive as PDF are saved as they are, one file each, so the first
         // file has 1 page.
         f.on("POST", "/eSCL/ScanJobs", {reply(400), created("/eSCL/ScanJobs/7")});
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument",
              {page(pdf1, "application/pdf"), page(pdf2, "application/pdf"), reply(404)});
       },
       ticket("pdf"),
       {"saved", "not_tried"},
       "Saved 2 page(s) via Mopria.",
       {"Lab scan-page-1.pdf", "Lab scan-page-2.pdf"},
       1,
       2},
      {"a failure after the job may have started stops at once (no second profile, no second route)",
       [&](EsclFixture& f) { f.on("POST", "/eSCL/ScanJobs", {reply(503)}); },
       ticket("pdf"),
       {"needs_review", "not_tried"},
       "Scanner returned HTTP 503 starting scan; check device before retrying.",
       {},
       0,
       1},
      {"busy under both profiles: the SANE scanner takes over",
       [&](EsclFixture& f) {
         // This case and the next both answer 409. The scanner's status document tells them apart:
         // processing here, an empty feeder there, which gives the user a more useful detail.
         f.on("POST", "/eSCL/ScanJobs", {reply(409)});
         f.on("GET", "/eSCL/ScannerStatus", {xml_reply(status_xml("hp-status-processing.xml"))});
       },
       ticket("jpeg"),
       {"failed_before_effect", "saved"},
       "",
       {"Lab scan.jpg"},
       0,
       -1},
      {"empty feeder: the SANE scanner takes over",
       [&](EsclFixture& f) {
         f.on("GET", "/eSCL/ScannerStatus", {xml_reply(status_xml("hp-status-adf-empty.xml"))});
         f.on("POST", "/eSCL/ScanJobs", {reply(409)});
       },
       ticket("pdf", "airscan"),
       {"failed_before_effect", "saved"},
       "Document feeder is empty. Load paper into the feeder and try again.",
       {"Lab scan.pdf"},
       1,
       1},
      {"the page loop stops early after one page",
       [&](EsclFixture& f) {
         // The second page is over the size cap. The first is already captured and its sheet has
         // gone through the feeder, so it is saved as a partial scan and the SANE route is not
         // started.
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page(p1), huge});
       },
       ticket("jpeg"),
       {"partial_saved", "not_tried"},
       "Saved 1 captured page(s) in 1 file(s) (partial scan); please review.",
       {"Lab scan.jpg"},
       0,
       1},
      {"the connection drops before any page",
       [&](EsclFixture& f) { f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {drop}); },
       ticket("jpeg"),
       {"needs_review", "not_tried"},
       "Lost network connection while fetching scanned pages.",
       {},
       0,
       1},
  };
  std::size_t repeated = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A rerun needs everything reset. The new fixture plays its replies from the start, the
    // emptied folder keeps the file name free of a number, and the new recorder counts the events
    // of this run alone.
    auto run = [&] {
      start_scanner(c.script);
      fs::remove_all(dir.path() / "Scans");
      sink = std::make_shared<RecordingSink>();
      return scan(device(), c.ticket, options);
    };
    JobReceipt receipt = run();
    // scanimage with the test backend now and then hangs on its own (a futex wait) until the
    // ticket's time-out cuts its page off; such a run says nothing of ours, so a case that the
    // SANE scanner should save whole is run again, a few times at most.
    auto cut_off = [&](const JobReceipt& r) {
      // True only where the table expects the SANE route to save in full and it saved in part. A
      // case that expects another result is not run again, so a real fault there cannot hide
      // behind a retry.
      const auto got = statuses(r);
      return c.statuses[1] == "saved" && got.size() == 2 && got[1] == "partial_saved";
    };
    for (int again = 0; again < 3 && cut_off(receipt); ++again) {
      receipt = run();
      ++repeated;
    }
    EXPECT_EQ(statuses(receipt), c.statuses);
    if (!c.detail.empty()) {
      EXPECT_EQ(receipt.attempts[0].detail, c.detail);
    }
    EXPECT_EQ(file_names(receipt), c.files);
    for (const auto& path : receipt.output_paths) EXPECT_TRUE(fs::exists(path)) << path;
    if (c.pdf_pages > 0) {
      EXPECT_EQ(qpdf_pages(receipt.output_paths.at(0)), c.pdf_pages);
    }
    if (c.posts >= 0) {
      EXPECT_EQ(posts(), c.posts);
    }
    const bool saved = receipt.outcome == AttemptStatus::Saved;
    // The winner is recorded for a full save only; a partial save has neither a winner nor a
    // support reference.
    EXPECT_EQ(receipt.metadata.contains("winner_uri"), saved);
    EXPECT_EQ(receipt.support_ref.has_value(), receipt.outcome == AttemptStatus::NeedsReview);
    // One event per change; the profiles of one route share the attempt and send none between them.
    const std::size_t tried = c.statuses[1] == "not_tried" ? 1 : 2;
    // One opening event plus two for each route tried: 3 events when the second route stays
    // untouched, 5 when both run. The AirScan and Mopria case gives 3 as well.
    EXPECT_EQ(sink->reports().size(), 1 + 2 * tried);
    EXPECT_EQ(sink->reports().back().attempts, receipt.attempts);
  }
  const auto filed = load_receipts(log_path(), 0);
  ASSERT_TRUE(filed);
  // Reruns file receipts like other jobs, so they are added to the seven cases.
  EXPECT_EQ(filed->size(), std::size(cases) + repeated);
}

TEST_F(ScanJobsLab, ScannerPdfsWithAndWithoutGhostscript) {
  if (tolv_test::find_program("gs").empty()) GTEST_SKIP() << "gs is not installed";
  const std::string pdf1 = small_pdf("firmware page");
  start_scanner([&](EsclFixture& f) {
    f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page(pdf1, "application/pdf"), reply(404)});
  });
  ScanTicket t = ticket("pdf", "mopria");
  t.compress_pdf = true;
  JobReceipt receipt = scan(device(), t, options);
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"saved", "not_tried"}));
  // A tiny scanner PDF does not get smaller through Ghostscript and is kept as it was.
  EXPECT_EQ(receipt.summary, "Saved 1 page(s) via Mopria. Original PDF was already smaller; kept original.");
  EXPECT_EQ(tolv_test::read_file(receipt.output_paths.at(0)), pdf1);

  // The first script has handed out its page, so the second scan needs a fresh scanner. The scan
  // folder is deliberately left alone: the earlier file has to force a numbered name.
  start_scanner([&](EsclFixture& f) {
    f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page(pdf1, "application/pdf"), reply(404)});
  });
  {
    // Lives for this block only, so just this scan runs without gs on PATH.
    tolv_test::FakePrograms without_gs(true);
    receipt = scan(device(), t, options);
  }
  EXPECT_EQ(
      receipt.summary,
      "Saved 1 page(s) via Mopria. Saved raw firmware PDF (install optional external Ghostscript separately "
      "to recompress firmware PDFs).");
  EXPECT_EQ(file_names(receipt), std::vector<std::string>{"Lab scan-1.pdf"}) << "no file is overwritten";
  // A name with a leading dot would be a leftover of the saving step, visible to the user as
  // clutter in the scan folder.
  for (const auto& e : fs::directory_iterator(dir.path() / "Scans")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST_F(ScanJobsLab, SaneTestScannerCleanAndJammed) {
  if (tolv_test::find_program("scanimage").empty()) GTEST_SKIP() << "scanimage is not installed";
  // The scanner declines the job with 400, which counts as before any effect, so the scan moves on
  // to the SANE route that this test is about.
  start_scanner([](EsclFixture& f) { f.on("POST", "/eSCL/ScanJobs", {reply(400)}); });
  JobReceipt receipt = scan(device(), ticket("png"), options);
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "saved"}));
  EXPECT_EQ(receipt.attempts[1].detail, "Saved scan via local SANE scanner.");
  EXPECT_EQ(file_names(receipt), std::vector<std::string>{"Lab scan.png"});
  EXPECT_EQ(receipt.metadata.at("winner_uri"), "scanimage:test:0");

  // The same test backend, now told to report a paper jam when its status is read. Changing the
  // variable between scans works because scanimage starts as a new process and reads it then.
  const auto config =
      tolv_test::write_sane_test_config(dir.path() / "sane-jam", {"read-status-code \"SANE_STATUS_JAMMED\""});
  setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  // Now and then scanimage hangs on its own after the test backend has reported the jam, and is
  // killed at the capture time-out with nothing written. Such a run says nothing about this
  // system, so it is tried again, a bounded number of times, under the shortest time-out.
  constexpr int kJamTries = 4;
  ScanTicket jammed = ticket("png");
  jammed.timeout_secs = 15;  // the capture's floor
  // The loop has two ways out: a run that did not hang, or the assertion after the fourth hung
  // run.
  for (int attempt = 1;; ++attempt) {
    start_scanner([](EsclFixture& f) { f.on("POST", "/eSCL/ScanJobs", {reply(400)}); });
    const auto started = std::chrono::steady_clock::now();
    receipt = scan(device(), jammed, options);
    // Both conditions are needed. A run that ends for review before the 15 seconds are over is not
    // a hang, so it leaves the loop and fails the checks below.
    const bool peer_hung =
        std::chrono::steady_clock::now() - started >= std::chrono::seconds(jammed.timeout_secs) &&
        receipt.outcome == AttemptStatus::NeedsReview;
    if (!peer_hung) break;
    ASSERT_LT(attempt, kJamTries) << "scanimage hung on every jammed capture";
  }
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"failed_before_effect", "partial_saved"}));
  EXPECT_EQ(receipt.attempts[1].detail, "Saved partial local scan output; please review.");
  // The number comes from the first scan, whose file still holds the plain name in the same
  // folder.
  EXPECT_EQ(file_names(receipt), std::vector<std::string>{"Lab scan-1.png"});
  EXPECT_TRUE(receipt.metadata.empty());
  EXPECT_EQ(receipt.page_count, 1u);
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

class ScanFoldersLab : public ScanJobsLab {};

TEST_F(ScanFoldersLab, FoldersThatCannotTakeTheFilesEndForReviewAndOverwriteNothing) {
  const std::string p1 = jpeg_page(120, 160, 180);
  const fs::path plain_file = dir.write("a-file", "keep me");
  const fs::path read_only = dir.path() / "read-only";
  fs::create_directories(read_only);
  // This has the very name the scan would choose, and it has to be written before the folder
  // becomes read-only.
  const fs::path earlier = read_only / "Lab scan.jpg";
  { std::ofstream(earlier) << "earlier scan"; }
  // Root ignores mode bits; a read-only bind mount in the lab's mount namespace does not.
  ASSERT_EQ(tolv_test::run_command({"mount", "--bind", read_only.string(), read_only.string()}).exit_code, 0);
  // The bind is made first and turned read-only by a remount, because a plain bind mount keeps the
  // flags of the original and may ignore `ro`.
  ASSERT_EQ(tolv_test::run_command({"mount", "-o", "remount,bind,ro", read_only.string()}).exit_code, 0);
  struct Case {
    const char* what;
    fs::path folder;
    std::string detail;
  };
  // The two folders fail at different steps: a plain file cannot become a folder, while the
  // read-only folder exists and fails when the staging file is created.
  const Case cases[] = {
      {"a file", plain_file,
       "Captured 1 page(s) from scanner, but saving to disk failed. Could not create scan output folder."},
      {"a read-only folder", read_only,
       "Captured 1 page(s) from scanner, but saving to disk failed. Could not create temporary staging file "
       "in "
       "destination folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_scanner([&](EsclFixture& f) {
      f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page(p1), reply(404)});
    });
    ScanTicket t = ticket("jpeg");
    t.output_dir = c.folder.string();
    const JobReceipt receipt = scan(device(), t, options);
    EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
    EXPECT_EQ(receipt.summary, c.detail);
    EXPECT_TRUE(receipt.output_paths.empty());
    // The page counts although no file was written: the sheet has gone through the scanner, which
    // is why the job ends for review and the second route does not scan again.
    EXPECT_EQ(receipt.page_count, 1u);
  }
  EXPECT_EQ(tolv_test::read_file(plain_file), "keep me");
  EXPECT_EQ(tolv_test::read_file(earlier), "earlier scan");
  // One entry means that the earlier scan is still alone there, with no staging file and no
  // numbered copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(read_only), fs::directory_iterator()), 1);
  (void)tolv_test::run_command({"umount", read_only.string()});
}

}  // namespace
}  // namespace tolv
