// Capturing into Dode Voruri on routes that need no network: the SANE tool and the macOS
// helper through stand-in programs, routes that cannot capture, route ids, and the reports
// sent after every change.
#include <gtest/gtest.h>

#include <filesystem>

#include "../orchestrator/job_test_support.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/studio/studio_capture.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace job_test;

DeviceRoute wsd_route(std::string id, std::uint16_t priority) {
  return scanner_route(std::move(id), ExecutionAdapter::Wsd,
                       "http://169.254.169.254:5357/" + std::to_string(priority), priority);
}

class StudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page = jpeg_page(80, 60);
    page_file = programs.dir() / "page.jpg";
    std::FILE* f = std::fopen(page_file.c_str(), "wb");
    std::fwrite(page.data(), 1, page.size(), f);
    std::fclose(f);
    programs.add("scanimage", "echo \"$SANE_DEFAULT_DEVICE $*\" >> \"$FAKE_DIR/scanimage.args\"\ncat '" +
                                  page_file.string() + "'\n");
    runtime_.emplace();
  }
  ScanTicket ticket() const {
    ScanTicket t;
    t.output_dir = "/nonexistent";
    t.file_name = "Lab scan";
    t.format = "pdf";
    t.resolution = 150;
    t.timeout_secs = 30;
    return t;
  }
  Result<StudioCaptured, std::string> capture(const DeviceSummary& device,
                                              std::optional<std::string> route_id,
                                              std::optional<std::string> remembered = std::nullopt) {
    sink = std::make_shared<RecordingSink>();
    return runtime_->block_on(capture_studio_pages(sink, "device-1", device, std::move(route_id),
                                                   std::move(remembered), ticket(), options));
  }

  tolv_test::FakePrograms programs;
  std::string page;
  fs::path page_file;
  JobOptions options{.bridge = AppleBridge{}, .escl_timings = {}};
  std::shared_ptr<RecordingSink> sink;
  std::optional<Runtime> runtime_;
};

TEST_F(StudioCaptureTest, LadderOutcomes) {
  const std::string trying = "trying:Capturing page(s) into Dode Voruri\u2026";
  const std::string waiting = "not_tried:Waiting";
  struct Case {
    const char* what;
    std::vector<DeviceRoute> routes;
    std::optional<std::string> route_id;
    std::string failure;  // empty: a capture of one page
    std::vector<std::string> reports;
  };
  const std::string unsupported = "skipped:Connection type does not support Dode Voruri capture.";
  const std::string captured = "saved:Captured 1 page(s) into Dode Voruri.";
  const Case cases[] = {
      {"auto chooses automatically", {sane_route("test:0", 1)}, "auto", "", {waiting, trying, captured}},
      {"an empty route id chooses automatically",
       {sane_route("test:0", 1)},
       "",
       "",
       {waiting, trying, captured}},
      {"Auto is a route id no route has",
       {sane_route("test:0", 1)},
       "Auto",
       "No scannable route succeeded.",
       {""}},
      {"only routes that cannot capture",
       {wsd_route("w1", 1), wsd_route("w2", 2)},
       std::nullopt,
       "No scannable route succeeded.",
       {waiting + " | " + waiting, trying + " | " + waiting, unsupported + " | " + waiting,
        unsupported + " | " + trying, unsupported + " | " + unsupported}},
      {"the helper is missing, then SANE without a token, then SANE",
       {ica_route(1), sane_route(std::nullopt, 2), sane_route("test:0", 3)},
       std::nullopt,
       "",
       {waiting + " | " + waiting + " | " + waiting, trying + " | " + waiting + " | " + waiting,
        "failed_before_effect:macOS ImageCaptureCore bridge is unavailable. | " + waiting + " | " + waiting,
        "failed_before_effect:macOS ImageCaptureCore bridge is unavailable. | " + trying + " | " + waiting,
        "failed_before_effect:macOS ImageCaptureCore bridge is unavailable. | "
        "failed_before_effect:Invalid or missing SANE scanner device identifier. | " +
            waiting,
        "failed_before_effect:macOS ImageCaptureCore bridge is unavailable. | "
        "failed_before_effect:Invalid or missing SANE scanner device identifier. | " +
            trying,
        "failed_before_effect:macOS ImageCaptureCore bridge is unavailable. | "
        "failed_before_effect:Invalid or missing SANE scanner device identifier. | " +
            captured}},
      {"no route at all", {}, std::nullopt, "No scannable route succeeded.", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = capture(device_with(c.routes), c.route_id);
    if (c.failure.empty()) {
      ASSERT_TRUE(result) << result.error();
      ASSERT_EQ(result->pages.size(), 1u);
      EXPECT_EQ(result->pages[0], page);
      EXPECT_FALSE(result->partial);
      EXPECT_EQ(result->winner_uri, "scanimage:test:0");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.failure);
    }
    EXPECT_EQ(sink->lines(), c.reports);
    for (const Report& report : sink->reports()) {
      EXPECT_EQ(report.kind, DeviceKind::Scanner);
      EXPECT_EQ(report.device_id, "device-1");
    }
  }
}

TEST_F(StudioCaptureTest, AttemptRecordsOfAWinner) {
  DeviceRoute first = sane_route("test:0", 1);
  first.uri = "scanimage://alice:secret@lab/test:0";
  auto result = capture(device_with({first, sane_route("test:1", 2)}), std::nullopt);
  ASSERT_TRUE(result);
  // The route memory takes the winner as the capture gives it: without user information.
  EXPECT_EQ(result->winner_uri, "scanimage://lab/test:0");
  const std::vector<Report> reports = sink->reports();
  const AttemptRecord& winner = reports.back().attempts[0];
  EXPECT_EQ(winner.pages_captured, 1u);
  EXPECT_FALSE(winner.job_id || winner.bytes_transferred);
  EXPECT_FALSE(winner.started_at.value_or("").empty());
  EXPECT_FALSE(winner.finished_at.value_or("").empty());
  EXPECT_EQ(reports.back().attempts[1].status, AttemptStatus::NotTried);
  EXPECT_EQ(tolv_test::read_file(programs.file("scanimage.args")).substr(0, 7), "test:0 ");
}

TEST_F(StudioCaptureTest, FailuresAfterEffectStopAndPartialScansLeaveNoWinner) {
  struct Case {
    const char* what;
    std::string script;
    std::string failure;
    std::string first_attempt;
  };
  const std::string cat_page = "cat '" + page_file.string() + "'";
  const Case cases[] = {
      {"a failed run without an image", "echo jammed >&2; exit 6",
       "Local scanner capture did not finish cleanly.",
       "needs_review:Local scanner capture did not finish cleanly."},
      {"a jam after part of a page", cat_page + "; exit 6", "",
       "partial_saved:Captured 1 page(s) into Dode Voruri (partial scan \u2014 review pages)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    programs.add("scanimage", c.script + "\n");
    auto result = capture(device_with({sane_route("test:0", 1), sane_route("test:1", 2)}), std::nullopt);
    EXPECT_EQ(sink->lines().back(), c.first_attempt + " | not_tried:Waiting");
    if (c.failure.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->partial);
      EXPECT_FALSE(result->winner_uri);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.failure);
    }
  }
}

TEST_F(StudioCaptureTest, DuplexBackSidesAreTurned) {
  const fs::path helper = programs.add(
      "marlowtide-apple-bridge",
      "D=\"$5\"\n"
      "for n in 1 2 3 4; do cp '" +
          page_file.string() +
          "' \"$D/$n.jpg\"; done\n"
          "echo '{\"pages\":[\"'$D'/1.jpg\",\"'$D'/2.jpg\",\"'$D'/3.jpg\",\"'$D'/4.jpg\"],\"partial\":false,"
          "\"actual_duplex\":'\"$DUPLEX\"',\"actual_dpi\":200}'\n");
  options.bridge.program = helper;
  for (bool duplex : {true, false}) {
    SCOPED_TRACE(duplex);
    ::setenv("DUPLEX", duplex ? "true" : "false", 1);
    auto result = capture(device_with({ica_route(1)}), std::nullopt);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->pages.size(), 4u);
    EXPECT_EQ(result->winner_uri, "ica:Lab");
    EXPECT_EQ(result->pages[0], page);
    EXPECT_EQ(result->pages[2], page);
    EXPECT_EQ(result->pages[1] != page, duplex);
    EXPECT_EQ(result->pages[3] != page, duplex);
    EXPECT_EQ(sink->lines().back(), "saved:Captured 4 page(s) into Dode Voruri.");
  }
  ::unsetenv("DUPLEX");
}

}  // namespace
}  // namespace tolv
