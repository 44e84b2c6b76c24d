// The SANE adapter against the real scanimage with SANE's "test" backend only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "print_desktop/sane/sane_scanner.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

class SaneLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    if (tolv_test::find_program("scanimage").empty()) {
      GTEST_SKIP() << "scanimage is not installed";
    }
  }
  void configure(const std::vector<std::string>& test_conf) {
    const auto config = tolv_test::write_sane_test_config(dir.path() / "sane", test_conf);
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  }
  static ScanTicket ticket(std::string format) {
    ScanTicket t;
    t.format = std::move(format);
    t.color_mode = "grey";
    t.resolution = 50;  // sent as 75
    t.timeout_secs = 60;
    return t;
  }
  // A capture that should come back whole. scanimage with the test backend now and then
  // deadlocks on its own (seen stuck in a futex wait, about one capture in two thousand run side
  // by side); the shortest time-out ends such a run, whose cut-off page says nothing about ours,
  // so it is tried again, a few times at most.
  static Result<SaneCapture> whole_capture(const ScanTicket& wanted) {
    ScanTicket shortest = wanted;
    shortest.timeout_secs = 15;
    auto capture = sane_capture("test:0", shortest);
    for (int attempt = 1; attempt < 4 && capture.has_value() && capture->partial; ++attempt) {
      capture = sane_capture("test:0", shortest);
    }
    return capture;
  }
  tolv_test::TempDir dir;
};

TEST_F(SaneLab, TestScannerIsListed) {
  configure({});
  const RouteInventory inventory = list_sane_scanners();
  EXPECT_TRUE(inventory.issues.empty());
  ASSERT_GE(inventory.routes.size(), 1u);
  EXPECT_EQ(inventory.routes[0].backend_token, "test:0");
  EXPECT_EQ(inventory.routes[0].uri, "scanimage:test:0");
  EXPECT_EQ(inventory.routes[0].display_name, "Noname frontend-tester virtual device");
}

TEST_F(SaneLab, OnePageIsCaptured) {
  configure({});
  for (const char* format : {"png", "tiff", "jpeg"}) {
    const auto capture = whole_capture(ticket(format));
    ASSERT_TRUE(capture.has_value()) << format << ": " << capture.error().detail;
    EXPECT_FALSE(capture->partial) << format;
    EXPECT_TRUE(has_image_signature(capture->image)) << format;
  }
}

TEST_F(SaneLab, SlowReadsAreWaitedFor) {
  // About two seconds of delayed reads at 300 dpi.
  configure({"read-limit true", "read-limit-size 1024", "read-delay true", "read-delay-duration 100000"});
  ScanTicket slow = ticket("png");
  slow.resolution = 300;
  const auto start = std::chrono::steady_clock::now();
  const auto capture = whole_capture(slow);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(capture.has_value()) << capture.error().detail;
  EXPECT_FALSE(capture->partial);
}

TEST_F(SaneLab, JammedFeederFailsOrKeepsAPartialPage) {
  configure({"read-status-code \"SANE_STATUS_JAMMED\""});
  // scanimage itself hangs after a jam now and then (about one run in 300 here); the shortest
  // time-out then ends it, and the outcome is the same failure.
  ScanTicket jammed = ticket("jpeg");
  jammed.timeout_secs = 15;
  // No bytes of a JPEG come out before the jam: the capture fails after effect.
  const auto jpeg = sane_capture("test:0", jammed);
  ASSERT_FALSE(jpeg.has_value());
  EXPECT_EQ(jpeg.error().message, "Local scanner capture did not finish cleanly.");
  EXPECT_THAT(jpeg.error().detail, ::testing::AnyOf("scanimage exit=Some(6) timed_out=false",
                                                    "scanimage exit=None timed_out=true"));
  EXPECT_FALSE(jpeg.error().before_effect);
  // A PNG header is written first, so the interrupted page is kept and marked partial. When
  // scanimage hangs instead (seen under heavy parallel load) and is killed with nothing written,
  // that run says nothing about partial pages: try again, a few times at most.
  jammed.format = "png";
  auto png = sane_capture("test:0", jammed);
  for (int attempt = 1;
       attempt < 3 && !png.has_value() && png.error().detail == "scanimage exit=None timed_out=true";
       ++attempt) {
    png = sane_capture("test:0", jammed);
  }
  ASSERT_TRUE(png.has_value()) << png.error().detail;
  EXPECT_TRUE(png->partial);
}

TEST_F(SaneLab, UnknownDeviceFails) {
  configure({});
  const auto capture = sane_capture("test:99", ticket("png"));
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().message, "Local scanner capture did not finish cleanly.");
}

}  // namespace
}  // namespace tolv
