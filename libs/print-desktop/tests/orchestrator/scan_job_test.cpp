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

class ScanJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = jpeg_page(80, 60);
    page_file = programs.dir() / "page.jpg";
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
    fs::remove_all(dir.path() / "scans");
    programs.add("scanimage",
                 "echo \"$SANE_DEFAULT_DEVICE $*\" > \"$FAKE_DIR/scanimage.args\"\n" + c.script + "\n");
    sink = std::make_shared<RecordingSink>();
    const JobReceipt receipt =
        run_scan(device_with({sane_route("test:0", 1), sane_route("test:1", 2)}), ticket(c.format));
    EXPECT_EQ(statuses(receipt), c.statuses);
    EXPECT_EQ(receipt.attempts[0].detail, c.detail);
    EXPECT_EQ(receipt.summary, c.detail);
    EXPECT_EQ(receipt.attempts[0].pages_captured, c.statuses[0] == "needs_review" && c.files.empty()
                                                      ? std::nullopt
                                                      : std::optional<std::uint64_t>(1));
    std::vector<std::string> files;
    for (const auto& p : receipt.output_paths) files.push_back(fs::path(p).filename().string());
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(receipt.metadata.contains("winner_uri"), c.statuses[0] == "saved");
    EXPECT_EQ(receipt.support_ref.has_value(), c.statuses[0] == "needs_review");
    EXPECT_FALSE(receipt.attempts[0].job_id || receipt.attempts[0].bytes_transferred);
    EXPECT_EQ(tolv_test::read_file(programs.file("scanimage.args")).substr(0, 7), "test:0 ");
    EXPECT_EQ(sink->reports().size(), 3u);
  }
}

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
  EXPECT_EQ(sink->reports().size(), 1u + 2 * 4);
  for (const auto& report : sink->reports()) EXPECT_EQ(report.kind, DeviceKind::Scanner);
  const auto filed = load_receipts(dir.path() / "jobs.jsonl", 0);
  ASSERT_TRUE(filed && filed->size() == 1u);
  EXPECT_EQ(filed->front(), receipt);
}

TEST_F(ScanJobTest, NoScannerRouteAtAll) {
  DeviceRoute wsd = scanner_route("wsd", ExecutionAdapter::Wsd, "http://169.254.169.254:5357/x", 1);
  JobReceipt receipt = run_scan(device_with({}), ticket("pdf"));
  EXPECT_EQ(receipt.summary, "No current scannable connection is available for this scanner.");
  EXPECT_TRUE(receipt.attempts.empty() && receipt.support_ref);
  receipt = runtime_->block_on(scan_job(sink, "device-1", device_with({wsd}), std::string("wsd"),
                                        std::nullopt, ticket("pdf"), std::nullopt));
  EXPECT_EQ(statuses(receipt), std::vector<std::string>{"skipped"});
  EXPECT_EQ(receipt.summary, "All scan paths failed before capturing pages.");
  EXPECT_EQ(receipt.outcome, AttemptStatus::FailedBeforeEffect);
}

TEST_F(ScanJobTest, HelperCapturesThroughAStandIn) {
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
  EXPECT_NE(tolv_test::read_file(receipt.output_paths[1]), page) << "the back side is turned";
  EXPECT_NE(tolv_test::read_file(programs.file("ica.args")).find("--device\nICA-1\n"), std::string::npos);
}

TEST_F(ScanJobTest, WritesThatAllFailEndForReview) {
  programs.add("scanimage", "cat '" + page_file.string() + "'\n");
  const fs::path file = dir.write("not-a-folder", "keep");
  ScanTicket t = ticket("jpeg");
  t.output_dir = file.string();
  const JobReceipt receipt = run_scan(device_with({sane_route("test:0", 1), sane_route("test:1", 2)}), t);
  EXPECT_EQ(statuses(receipt), (std::vector<std::string>{"needs_review", "not_tried"}));
  EXPECT_EQ(receipt.summary, "Could not create scan output folder.");
  EXPECT_EQ(receipt.page_count, 1u);
  EXPECT_TRUE(receipt.output_paths.empty());
  EXPECT_EQ(tolv_test::read_file(file), "keep");
}

}  // namespace
}  // namespace tolv
