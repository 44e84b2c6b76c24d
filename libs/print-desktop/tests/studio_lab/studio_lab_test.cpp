// Dode Voruri against real peers: captures from the scripted eSCL scanner (back sides of a
// duplex feeder turned) and from SANE's test scanner into held pages, and batch saves into
// folders that cannot take them (a read-only mount, a full small disk) that keep every page.
#include <fstream>

#include "../orchestrator_lab/lab_jobs.hpp"
#include "escl_fixture.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_desktop/studio/studio_capture.hpp"
#include "print_desktop/studio/studio_pages.hpp"
#include "print_desktop/studio/studio_save.hpp"
#include "tolv_test/escl_timings.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using namespace job_lab;
using namespace job_test;
using escl_lab::created;
using escl_lab::EsclFixture;
using escl_lab::page;
using escl_lab::reply;
using escl_lab::xml_reply;

// A page of noise: it does not compress, so no file of it fits a disk of a few KiB.
std::string noisy_page(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  // The buffer holds three bytes per pixel, so a 200 by 150 page has 90,000 samples before
  // encoding.
  RgbImage image{.width = width, .height = height, .pixels = std::vector<std::uint8_t>(width * height * 3)};
  for (auto& sample : image.pixels) {
    // The unsigned product wraps at 32 bits, so the sequence is fixed by the seed and a page is
    // the same on every run. Only the top byte is used, because the low bits of such a generator
    // repeat after short periods. Seed 0 first becomes 1013904223, whose top byte is 60.
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<std::uint8_t>(seed >> 24);
  }
  auto encoded = encode_jpeg(image, 85);
  return std::string(encoded->begin(), encoded->end());
}

// Joins one device to two scanner routes: the scripted eSCL fixture and SANE's test backend. A
// test calls start_scanner before capture, because device() reads the address of the running
// fixture.
class StudioLab : public JobLab {
 protected:
  void SetUp() override {
    JobLab::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before the setup goes on.
    if (IsSkipped()) return;
    options.escl_timings = tolv_test::quick_escl_timings();
    const auto config = tolv_test::write_sane_test_config(dir.path() / "sane", {});
    // The variable is set in this process and inherited by the programs it starts, which is how
    // scanimage finds the test configuration.
    setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  }
  // Each call replaces the fixture, so the recorded requests start empty and a test may call it
  // once per case. The job paths are fixed to number 7, so a custom POST reply that creates a job
  // has to name that one.
  void start_scanner(std::vector<escl_lab::FixtureReply> pages,
                     std::vector<escl_lab::FixtureReply> posts = {}) {
    fixture = std::make_unique<EsclFixture>(EsclFixture::Options{});
    const std::string status = tolv_test::read_file(
        fs::path(TOLV_SOURCE_DIR) / "libs/print-core/tests/data/escl/hp-status-adf-loaded.xml");
    fixture->on("GET", "/eSCL/ScannerStatus", {xml_reply(status)});
    if (posts.empty()) posts = {created("/eSCL/ScanJobs/7")};
    fixture->on("POST", "/eSCL/ScanJobs", std::move(posts));
    fixture->on("DELETE", "/eSCL/ScanJobs/7", {reply(200)});
    fixture->on("GET", "/eSCL/ScanJobs/7/NextDocument", std::move(pages));
  }
  ScanTicket ticket(std::string source, std::string mode = "auto") const {
    ScanTicket t;
    t.output_dir = (dir.path() / "Scans").string();
    t.file_name = "Lab batch";
    t.source = std::move(source);
    t.format = "pdf";
    t.color_mode = "grey";
    t.page_size = "a4";
    t.compatibility_mode = std::move(mode);
    t.resolution = 75;
    t.timeout_secs = 60;
    return t;
  }
  // The eSCL route is given 1 and the SANE route 2; the fallback test relies on eSCL being tried
  // first.
  DeviceSummary device() const {
    DeviceRoute sane = scanner_route("sane", ExecutionAdapter::SystemScan, "scanimage:test:0", 2);
    sane.backend_token = "test:0";
    return device_with({scanner_route("escl", ExecutionAdapter::Escl, fixture->base_url(), 1), sane});
  }
  Result<StudioCaptured, std::string> capture(const ScanTicket& t) {
    return runtime_->block_on(
        capture_studio_pages(sink, "device-1", device(), std::nullopt, std::nullopt, t, options));
  }
  // What the application does with a capture: the chosen pages built and put after `held`.
  static std::vector<StudioPage> store(std::vector<StudioPage> held, StudioCaptured captured) {
    // The count and byte total of the held pages go in with the new ones, so the choice can take
    // account of what is already there. Both are read before anything is appended.
    StudioPagesToAdd chosen =
        choose_studio_pages(std::move(captured.pages), held.size(), studio_total_bytes(held));
    for (std::string& bytes : chosen.chosen) held.push_back(build_studio_page(std::move(bytes)));
    return held;
  }

  JobOptions options;
  std::unique_ptr<EsclFixture> fixture;
};

TEST_F(StudioLab, EsclDuplexFeederTurnsEveryBackSide) {
  const std::vector<std::string> sheets = {jpeg_page(120, 160, 200), jpeg_page(120, 160, 170),
                                           jpeg_page(120, 160, 140), jpeg_page(120, 160, 110)};
  // `turned` has one entry per page in arrival order. A duplex feeder sends front, back, front,
  // back, so the entries at index 1 and 3 are the back sides.
  struct Case {
    const char* source;
    std::string mode;
    std::vector<bool> turned;
    int posts;
  };
  // The plain feeder row is the control: the same four sheets arrive, and none may be turned.
  const Case cases[] = {
      {"feeder_duplex", "auto", {false, true, false, true}, 1},
      {"feeder", "auto", {false, false, false, false}, 1},
      {"feeder_duplex", "mopria", {false, true, false, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.mode);
    // In eSCL a 404 from NextDocument means the feeder is empty, so it ends the batch after four
    // pages.
    start_scanner({page(sheets[0]), page(sheets[1]), page(sheets[2]), page(sheets[3]), reply(404)});
    auto captured = capture(ticket(c.source, c.mode));
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(captured->winner_uri, fixture->base_url());
    ASSERT_EQ(captured->pages.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      if (!c.turned[i]) {
        // Fronts must match byte for byte, which also shows that they were not decoded and encoded
        // again.
        EXPECT_EQ(captured->pages[i], sheets[i]) << i;
        continue;
      }
      // The expected back is made with the library's own rotation, so the comparison settles which
      // pages are turned and takes the rotation itself as given.
      auto upright = rotate_scanned_page(byte_view(sheets[i]), 180);
      ASSERT_TRUE(upright);
      EXPECT_EQ(captured->pages[i], std::string(upright->begin(), upright->end())) << i;
    }
    int posts = 0;
    bool asked_duplex = false;
    for (const auto& request : fixture->requests()) {
      if (request.method != "POST") continue;
      ++posts;
      asked_duplex = request.body.find("<scan:Duplex>true</scan:Duplex>") != std::string::npos;
    }
    EXPECT_EQ(posts, c.posts);
    // Checked both ways: the duplex source has to ask for both sides, and the plain feeder must
    // not.
    EXPECT_EQ(asked_duplex, std::string(c.source) == "feeder_duplex");

    // The capture is moved from here, so every check on it has to come earlier.
    const std::vector<StudioPage> pages = store({}, std::move(captured).value());
    const auto views = studio_page_views(pages, 0);
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[3].page_number, 4u);
    // A half turn keeps 120 by 160; a quarter turn would swap the two.
    EXPECT_EQ(views[1].width_px, 120u);
    EXPECT_EQ(views[1].height_px, 160u);
  }
}

TEST_F(StudioLab, SaneTestScannerAppendsAfterTheHeldPages) {
  if (tolv_test::find_program("scanimage").empty()) GTEST_SKIP() << "scanimage is not installed";
  // The 400 refuses the job before any page is fetched, so the capture can move on to the SANE
  // route.
  start_scanner({reply(404)}, {reply(400)});
  auto captured = capture(ticket("flatbed"));
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->winner_uri, "scanimage:test:0");
  ASSERT_EQ(captured->pages.size(), 1u);
  EXPECT_EQ(sniff_image_format(byte_view(captured->pages[0])), ImageFormat::Jpeg) << "always asked for JPEG";
  // One line carries both attempts in order, joined by a bar: the refusal, then the save.
  EXPECT_EQ(sink->lines().back(),
            "failed_before_effect:Scanner declined scan settings (HTTP 400). | "
            "saved:Captured 1 page(s) into Dode Voruri.");

  std::vector<StudioPage> held = {build_studio_page(jpeg_page(50, 40))};
  // Copied now because `held` is moved into store below.
  const std::string first_id = held[0].id;
  held = store(std::move(held), std::move(captured).value());
  const auto views = studio_page_views(held, 0);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].id, first_id);
  EXPECT_GT(views[1].width_px, 0u);
  EXPECT_GT(views[1].height_px, 0u);
  EXPECT_FALSE(views[1].thumbnail_data_url.empty());
}

TEST_F(StudioLab, FoldersThatCannotTakeTheBatchKeepEveryPage) {
  const fs::path read_only = dir.path() / "read-only";
  const fs::path small_disk = dir.path() / "small-disk";
  fs::create_directories(read_only);
  fs::create_directories(small_disk);
  // Root ignores mode bits; a read-only bind mount in the lab's mount namespace does not.
  ASSERT_EQ(tolv_test::run_command({"mount", "--bind", read_only.string(), read_only.string()}).exit_code, 0);
  // A new bind mount keeps the flags of its source, so a second step, the remount, makes it
  // read-only.
  ASSERT_EQ(tolv_test::run_command({"mount", "-o", "remount,bind,ro", read_only.string()}).exit_code, 0);
  ASSERT_EQ(tolv_test::run_command({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", small_disk.string()})
                .exit_code,
            0);

  std::vector<StudioPage> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(build_studio_page(noisy_page(200, 150, static_cast<std::uint32_t>(i))));
  const auto before = studio_page_views(held, 0);
  // Guards the setup: 16k is 16,384 bytes, and a page that fitted would let an image save write
  // its first file.
  for (const auto& view : before) ASSERT_GT(view.size_bytes, 16u * 1024) << "no page fits the small disk";
  struct Case {
    const char* what;
    fs::path folder;
    const char* format;
    std::string message;
  };
  // A PDF fails with a different message at each stage: creating the staging file in the read-only
  // folder, or writing it on the full disk. Image formats give one message for both.
  const Case cases[] = {
      {"one PDF into a read-only folder", read_only, "pdf",
       "Could not create temporary staging file in destination folder."},
      {"JPEG files into a read-only folder", read_only, "jpeg", "Could not save scanned pages to disk."},
      {"TIFF files into a read-only folder", read_only, "tiff", "Could not save scanned pages to disk."},
      {"one PDF onto a full disk", small_disk, "pdf", "Failed writing scan file to disk."},
      {"TIFF files onto a full disk", small_disk, "tiff", "Could not save scanned pages to disk."},
      {"JPEG files onto a full disk", small_disk, "jpeg", "Could not save scanned pages to disk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SharedBytes> images;
    for (const StudioPage& p : held) images.push_back(SharedBytes(p.image));
    ScanTicket t = ticket("feeder");
    t.format = c.format;
    auto saved = save_studio_batch(images, t, c.folder, "Lab device", "device-1", log_path(), AppleBridge{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_EQ(studio_page_views(held, 0), before);
    // The cases share one log path, so a receipt from any earlier case would fail here too.
    EXPECT_FALSE(fs::exists(log_path())) << "a failed save files no receipt";
    // This also leaves the small disk empty for the next case, which then fails for its own size
    // and not because of leftovers.
    EXPECT_TRUE(fs::is_empty(c.folder)) << "no staging file is left behind";
  }
  (void)tolv_test::run_command({"umount", read_only.string()});
  (void)tolv_test::run_command({"umount", small_disk.string()});
}

}  // namespace
}  // namespace tolv
