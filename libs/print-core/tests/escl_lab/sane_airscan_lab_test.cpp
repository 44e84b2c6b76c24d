// A real eSCL client, sane-airscan driven by scanimage, scans a page from the scripted
// scanner: the fixture speaks eSCL as clients expect it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escl_fixture.hpp"
#include "print_core/document/image_encode.hpp"
#include "tolv_test/lab.hpp"

namespace escl_lab {
namespace {

// Every colour byte is 0xC8, so the page is a flat light grey. If encoding fails, the test is
// marked failed but keeps running, and the empty string becomes the body of the served page.
std::string jpeg_page(std::uint32_t width, std::uint32_t height) {
  tolv::RgbImage image;
  image.width = width;
  image.height = height;
  // Widening the first factor makes the whole product std::size_t; for 148 by 148 it gives 65712
  // bytes, three per pixel.
  image.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0xC8);
  auto encoded = tolv::encode_jpeg(image, 85);
  EXPECT_TRUE(encoded);
  return encoded ? std::string(encoded->begin(), encoded->end()) : std::string();
}

TEST(EsclFixtureWithSaneAirscan, ScanimageScansAPage) {
  TOLV_ENTER_LAB();
  const std::string scanimage = tolv_test::find_program("scanimage");
  if (scanimage.empty()) GTEST_SKIP() << "scanimage is not installed";

  EsclFixture fixture({});
  fixture.on("GET", "/eSCL/ScannerCapabilities",
             {xml_reply(read_text(escl_data_dir() / "canon-d570-caps.xml"))});
  fixture.on("GET", "/eSCL/ScannerStatus",
             {xml_reply(read_text(escl_data_dir() / "hp-status-adf-loaded.xml"))});
  const std::string job = "/eSCL/ScanJobs/375f7b68-2da0-11ea-8a39-74bfc0200d3b";
  // The reply names the job by absolute URL, so the fixture must already be running to know its
  // port. The path has to equal `job`, since the client derives the NextDocument and DELETE
  // requests from it.
  fixture.on("POST", "/eSCL/ScanJobs", {created("http://127.0.0.1:" + std::to_string(fixture.port()) + job)});
  // 50 mm at 75 dpi is about 147.6 pixels, hence 148. The 404 on the second fetch tells the client
  // that there are no more pages; without it the job would not end.
  fixture.on("GET", job + "/NextDocument", {page(jpeg_page(148, 148)), reply(404)});
  fixture.on("DELETE", job, {reply(200)});

  tolv_test::TempDir dir("escl-airscan");
  // SANE loads only the backends named here, so no other driver is consulted.
  dir.write("dll.conf", "airscan\n");
  // With discovery off, the [devices] entry is the only way to find the scanner, and its name must
  // match the one in the -d argument.
  dir.write("airscan.conf",
            "[devices]\n\"Fixture\" = " + fixture.base_url() + ", eSCL\n\n[options]\ndiscovery = disable\n");
  const auto out = dir / "page.pnm";
  const auto result = tolv_test::run_command(
      {scanimage, "-d", "airscan:e0:Fixture", "--format=pnm", "--resolution", "75", "-x", "50", "-y", "50",
       "--output-file", out.string()},
      {{"SANE_CONFIG_DIR", dir.path().string()}, {"SANE_DEBUG_AIRSCAN", "1"}}, std::chrono::seconds(60));
  ASSERT_EQ(result.exit_code, 0) << result.output << ::testing::PrintToString(fixture.log());
  const std::string image = tolv_test::read_file(out);
  ASSERT_GE(image.size(), 3u);
  // P6 is binary colour PNM and P5 binary grey, so either colour mode the client picks is
  // accepted.
  EXPECT_TRUE(image.starts_with("P6") || image.starts_with("P5")) << image.substr(0, 16);

  const auto log = fixture.log();
  auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(has("GET /eSCL/ScannerCapabilities"));
  EXPECT_TRUE(has("POST /eSCL/ScanJobs"));
  EXPECT_TRUE(has("GET " + job + "/NextDocument"));
  EXPECT_TRUE(has("DELETE " + job)) << ::testing::PrintToString(log);
  const auto requests = fixture.requests();
  // The log check above already demands a POST, so this loop cannot pass merely by finding none.
  for (const auto& r : requests) {
    if (r.method == "POST") {
      EXPECT_NE(r.body.find("ScanSettings"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace escl_lab
