/*
 * Tests of turning a PDF into one printer raster stream through the helper, again with shell
 * scripts in its place. A script writes raw pixel files into the output folder and prints a
 * manifest that gives each page's file, size and color space. The library must check the manifest
 * and the files against each other and against its size limits, then encode the pages as URF or
 * PWG raster. The expected streams come from the project's own encoders, so these tests cover the
 * path to the encoder and not the encoded format.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "print_core/raster/raster_stream.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in helper: "$3" is the output folder; it records its arguments and runs the body.
class Rasterize : public ::testing::Test {
 protected:
  AppleBridge helper(const std::string& body) {
    AppleBridge bridge;
    // The arguments are pdf-raster, the PDF, the output folder, the resolution and the color mode.
    // Each run overwrites the record, so `args` describes the latest one.
    bridge.program = fakes.add("bridge", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\nout=\"$3\"\n" + body);
    bridge.longest_run = 2s;
    return bridge;
  }
  std::vector<std::string> args() const {
    std::vector<std::string> lines;
    std::string all = tolv_test::read_file(fakes.file("args"));
    for (std::size_t at = 0; at < all.size();) {
      // Relies on the script ending each argument with a newline. Without the last one, `find`
      // would return npos, `at` would wrap to 0 and the loop would not end.
      const std::size_t nl = all.find('\n', at);
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }
  // Writes `bytes` bytes into "$out/NAME" and prints a manifest naming the pages.
  static std::string page(const std::string& name, std::size_t bytes) {
    // The zero bytes become octal 177, which is 0x7f, the value that the expected pages are filled
    // with.
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' '\\177' > \"$out/" + name + "\"\n";
  }
  static std::string manifest(const std::string& pages_json) {
    // The unquoted marker lets the shell expand $out in the file names of the entries.
    return "cat <<JSON\n{\"pages\":[" + pages_json + "]}\nJSON\n";
  }
  static std::string entry(const std::string& file, int width, int height, const std::string& color_space) {
    return "{\"file\":\"" + file + "\",\"width\":" + std::to_string(width) +
           ",\"height\":" + std::to_string(height) + ",\"color_space\":\"" + color_space + "\",\"dpi\":300}";
  }
  // The failures checked here share a kind and happen before anything is printed; only message and
  // detail differ.
  void expect_error(const Result<std::vector<std::uint8_t>>& result, const std::string& message,
                    const std::string& detail) {
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().detail, detail);
    EXPECT_TRUE(result.error().before_effect);
    EXPECT_EQ(result.error().kind, ErrorKind::ConversionLimit);
  }
  tolv_test::FakePrograms fakes;
  // The scripts only record this path and do not open it.
  fs::path pdf = "/tmp/doc.pdf";
};

TEST_F(Rasterize, UnavailableHelperStopsAtOnce) {
  EXPECT_FALSE(apple_bridge_is_available());
  for (const auto& bridge : {AppleBridge{}, AppleBridge::system()}) {
    const auto result = rasterize_pdf_with_helper(bridge, pdf, "image/urf", 300, DuplexMode::OneSided, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Native PDF rasterizer is unavailable on this platform.");
    EXPECT_EQ(result.error().detail, "marlowtide-apple-bridge not found");
    EXPECT_EQ(result.error().kind, ErrorKind::HelperMissing);
    EXPECT_TRUE(result.error().before_effect);
  }
}

TEST_F(Rasterize, PagesBecomeOneStreamInTheAskedFormat) {
  const auto bridge =
      helper(page("p1.raw", 4) + page("p2.raw", 6) +
             manifest(entry("$out/p1.raw", 2, 2, "gray") + "," + entry("$out/p2.raw", 2, 1, "rgb")));
  // A gray page has one byte per pixel and an rgb page three: 2 x 2 gives 4 bytes and 2 x 1 gives
  // 6.
  std::vector<RasterPage> expected(2);
  expected[0] = {std::vector<std::uint8_t>(4, 0x7f), 2, 2, 300, true};
  expected[1] = {std::vector<std::uint8_t>(6, 0x7f), 2, 1, 300, false};

  // The upper-case type shows that the format is matched without regard to case. Gray is asked
  // for, yet the second page stays rgb, because the manifest decides the color space of each page.
  const auto urf =
      rasterize_pdf_with_helper(bridge, pdf, "IMAGE/URF", 300, DuplexMode::TwoSidedLongEdge, true);
  ASSERT_TRUE(urf.has_value()) << urf.error().message << " " << urf.error().detail;
  EXPECT_EQ(*urf, encode_urf(expected, DuplexMode::TwoSidedLongEdge));
  const auto out = args();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "pdf-raster");
  EXPECT_EQ(out[1], pdf.string());
  EXPECT_EQ(fs::path(out[2]).filename().string().rfind("marlowtide-raster-", 0), 0u);
  EXPECT_EQ(out[3], "300");
  EXPECT_EQ(out[4], "gray");
  EXPECT_FALSE(fs::exists(out[2]));  // the folder goes with the operation

  const auto pwg =
      rasterize_pdf_with_helper(bridge, pdf, "image/pwg-raster", 300, DuplexMode::OneSided, false);
  ASSERT_TRUE(pwg.has_value());
  EXPECT_EQ(*pwg, encode_pwg_raster(expected, DuplexMode::OneSided));
  // The last argument of the call picks the mode word: true sent "gray" above, false sends "rgb".
  EXPECT_EQ(args()[4], "rgb");
}

TEST_F(Rasterize, ResolutionIsClampedBeforeTheHelperSeesIt) {
  const auto bridge = helper(page("p.raw", 1) + manifest(entry("$out/p.raw", 1, 1, "gray")));
  // Values outside 150 to 600 move to the nearer bound, so 72 and even 0 become 150 and 1200
  // becomes 600.
  for (const auto& [asked, sent] : std::vector<std::pair<std::uint32_t, std::string>>{
           {72, "150"}, {1200, "600"}, {300, "300"}, {0, "150"}}) {
    ASSERT_TRUE(
        rasterize_pdf_with_helper(bridge, pdf, "image/urf", asked, DuplexMode::OneSided, true).has_value());
    EXPECT_EQ(args()[3], sent) << asked;
  }
}

TEST_F(Rasterize, FailuresOfTheRunAndTheManifest) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;
    std::string detail;
  };
  const std::string one = page("p.raw", 4);
  // Some cases also fix the order of the checks. The overflow entry names a file that does not
  // exist, so the byte count is worked out first: (2^32 - 1) squared still fits in 64 bits, but
  // three times that does not. The 16385 x 16384 page needs 16384 bytes more than 256 MiB and
  // fails on the budget although its file holds 4 bytes. "Gray" is taken as three bytes per pixel,
  // hence 12. The trailing value starts at column 14, after 12 characters and a space.
  const Case cases[] = {
      {"non-zero exit", "echo boom >&2; exit 3", "Could not rasterize PDF pages for this printer.",
       "pdf-raster exit=Some(3) stderr=boom\n"},
      {"killed at the time-out", "exec sleep 30", "Could not rasterize PDF pages for this printer.",
       "pdf-raster exit=None stderr="},
      {"second value after the manifest", "echo '{\"pages\":[]} {}'", "Rasterizer returned invalid manifest.",
       "trailing characters at line 1 column 14"},
      {"no pages", "printf '{\"pages\":[]}\\n\\n\\n'", "PDF contained zero renderable pages.", "0 pages"},
      {"Gray is not gray", one + manifest(entry("$out/p.raw", 2, 2, "Gray")),
       "Rasterized page dimensions did not match raw pixel buffer.", "raw len 4 != expected 12"},
      {"one byte short", page("p.raw", 3) + manifest(entry("$out/p.raw", 2, 2, "gray")),
       "Rasterized page dimensions did not match raw pixel buffer.", "raw len 3 != expected 4"},
      {"one byte over", page("p.raw", 5) + manifest(entry("$out/p.raw", 2, 2, "gray")),
       "Rasterized page dimensions did not match raw pixel buffer.", "raw len 5 != expected 4"},
      {"link inside the folder",
       one + "ln -s \"$out/p.raw\" \"$out/l.raw\"\n" + manifest(entry("$out/l.raw", 2, 2, "gray")),
       "Rasterizer returned an invalid or oversized page file.", "manifest file invalid or outside tmp_dir"},
      {"file outside the folder",
       page("../tolv-outside.raw", 4) + manifest(entry("$out/../tolv-outside.raw", 2, 2, "gray")),
       "Rasterizer returned an invalid or oversized page file.", "manifest file invalid or outside tmp_dir"},
      {"a folder", "mkdir \"$out/d\"\n" + manifest(entry("$out/d", 2, 2, "gray")),
       "Rasterizer returned an invalid or oversized page file.", "manifest file invalid or outside tmp_dir"},
      {"zero width", one + manifest(entry("$out/p.raw", 0, 2, "gray")),
       "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller page "
       "ranges.",
       "raster aggregate byte cap exceeded"},
      {"page larger than the budget", one + manifest(entry("$out/p.raw", 16385, 16384, "gray")),
       "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller page "
       "ranges.",
       "raster aggregate byte cap exceeded"},
      {"byte count overflow",
       one + "echo '{\"pages\":[{\"file\":\"x\",\"width\":4294967295,\"height\":4294967295,"
             "\"color_space\":\"rgb\",\"dpi\":300}]}'",
       "PDF page dimensions exceeded safe raster limits.", "raster byte count overflow"},
      {"manifest past its cap", "head -c 3000000 /dev/zero | tr '\\0' ' '; echo '{\"pages\":[]}'",
       "Rasterizer returned invalid manifest.", "manifest exceeded 2097152 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes a new script, and each call gets its own output folder, so files of one
    // case do not reach the next.
    const auto bridge = helper(c.body);
    expect_error(rasterize_pdf_with_helper(bridge, pdf, "image/urf", 300, DuplexMode::OneSided, false),
                 c.message, c.detail);
  }
  std::error_code ignored;
  // This file was written beside the output folder, so it is not removed along with it. The error
  // code overload keeps a missing file from throwing.
  fs::remove(fs::temp_directory_path() / "tolv-outside.raw", ignored);
}

TEST_F(Rasterize, BudgetRunsAcrossPages) {
  // One 100 MiB page file named three times: two fit the 256 MiB budget, the third does not.
  const std::string hundred = entry("$out/a.raw", 10240, 10240, "gray");
  // 10240 x 10240 gray pixels are exactly the 104857600 bytes written, so the length check passes
  // and only the running total can fail. Each entry counts in full, although all three name the
  // same file.
  const auto bridge = helper(page("a.raw", 104857600) + manifest(hundred + "," + hundred + "," + hundred));
  expect_error(rasterize_pdf_with_helper(bridge, pdf, "image/urf", 300, DuplexMode::OneSided, false),
               "PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in smaller "
               "page ranges.",
               "raster aggregate byte cap exceeded");
  const auto two = helper(page("a.raw", 104857600) + manifest(hundred + "," + hundred));
  // The counterpart to the failure above: at 200 MiB the same page is accepted, so the refusal
  // came from the total and not from the page.
  EXPECT_TRUE(rasterize_pdf_with_helper(two, pdf, "image/urf", 300, DuplexMode::OneSided, true).has_value());
}

}  // namespace
}  // namespace tolv
