/*
 * Feeds generated scan pages through optimize_scan_pdf_images and checks the pages, the resolution
 * and the note that come back. Successful runs must give smaller JPEGs, scaled by the ratio of
 * output to input resolution; runs that fail or gain nothing must hand back the input pages. Noise
 * in the test images matters, because a re-encoded set is accepted only when it is smaller than
 * the original.
 */
#include "print_core/document/pdf_optimiser.hpp"

#include <gtest/gtest.h>

#include "image_test_images.hpp"
#include "pdf_corpus.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_core/document/scan_pdf.hpp"

namespace tolv {
namespace {

using pdf_test::make_jpeg;

// The result is dereferenced untested, so pass bytes with a readable image header.
ImageDimensions size_of(const std::string& jpeg) {
  return *read_image_dimensions(byte_view(jpeg), std::nullopt);
}

std::uint64_t total(const std::vector<std::string>& pages) {
  std::uint64_t sum = 0;
  for (const auto& p : pages) sum += p.size();
  return sum;
}

TEST(PdfOptimiserTest, FinePagesAreScaledTo144DpiAndReencoded) {
  struct Case {
    std::uint32_t dpi;
    int width;
    int height;
    ImageDimensions expected;
    std::uint32_t dpi_out;
  };
  // The input dpi is first held to 72..1200, then capped at 144 for output. So 2400 counts as 1200
  // and 1000 pixels become 1000 * 144 / 1200 = 120, while 50 is reported as 72 and the pixels stay
  // as they are.
  const Case cases[] = {
      {300, 2550, 3300, {1224, 1584}, 144}, {150, 500, 400, {480, 384}, 144},
      {2400, 1000, 1000, {120, 120}, 144},  {144, 300, 200, {300, 200}, 144},
      {100, 300, 200, {300, 200}, 100},     {50, 300, 200, {300, 200}, 72},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> pages = {make_jpeg(c.width, c.height, 3, 95, true),
                                            make_jpeg(c.width, c.height, 1, 95, true)};
    const OptimizedPages out = optimize_scan_pdf_images(pages, c.dpi);
    ASSERT_EQ(out.pages.size(), 2u) << c.dpi;
    EXPECT_EQ(out.resolution_dpi, c.dpi_out) << c.dpi;
    EXPECT_EQ(size_of(out.pages[0]), c.expected) << c.dpi;
    EXPECT_EQ(jpeg_color_space(out.pages[0]), JpegColorSpace::DeviceRGB);
    EXPECT_EQ(jpeg_color_space(out.pages[1]), JpegColorSpace::DeviceGray);  // grey stays one component

    const std::uint64_t before = total(pages);
    const std::uint64_t after = total(out.pages);
    // This must stop the test on failure: before - after below is unsigned and would wrap.
    ASSERT_LT(after, before);
    // Sizes round up to whole KB, so 1025 bytes read as 2 KB, while the percentage is cut down to
    // a whole number.
    EXPECT_EQ(out.note, "Built-in Tolv optimizer reduced PDF images from " +
                            std::to_string((before + 1023) / 1024) + " KB to " +
                            std::to_string((after + 1023) / 1024) + " KB (" +
                            std::to_string((before - after) * 100 / before) + "% smaller).");
    EXPECT_TRUE(assemble_pdf_from_jpeg_pages(out.pages, out.resolution_dpi, false));
  }
}

// The target size is taken from the upright page: a page recorded as needing a quarter turn
// comes out turned and scaled by its upright sides (the codec's scaled decode does the
// power-of-two part of the shrink).
TEST(PdfOptimiserTest, RecordedQuarterTurnIsScaledUpright) {
  const std::string plain = make_jpeg(2550, 3300, 3, 95, true);
  const test_images::Bytes turned =
      test_images::with_exif_orientation(test_images::Bytes(plain.begin(), plain.end()), 6);
  // Upright, the page is 3300 x 2550, and 144 / 300 of that is 1584 x 1224. Scaling the stored
  // sides without turning would give 1224 x 1584.
  const OptimizedPages out = optimize_scan_pdf_images({std::string(turned.begin(), turned.end())}, 300);
  ASSERT_EQ(out.pages.size(), 1u);
  EXPECT_EQ(out.resolution_dpi, 144u);
  EXPECT_EQ(size_of(out.pages[0]), (ImageDimensions{1584, 1224}));
}

TEST(PdfOptimiserTest, TransparentPngBecomesAnRgbJpegOverWhite) {
  // At 100 dpi nothing is scaled, so the page keeps its 200 x 100 pixels.
  const OptimizedPages out = optimize_scan_pdf_images({pdf_test::make_transparent_png(200, 100, true)}, 100);
  ASSERT_EQ(out.pages.size(), 1u);
  ASSERT_EQ(jpeg_color_space(out.pages[0]), JpegColorSpace::DeviceRGB) << out.note;
  auto decoded = decode_image_with_budget(byte_view(out.pages[0]), ImageFormat::Jpeg);
  ASSERT_TRUE(decoded);
  const RgbImage rgb = flatten_to_rgb8(*decoded);
  // Row 50, column 180 lies in the transparent half, whose hidden colour is black: dropping alpha
  // instead of blending over white would give values near 0. The bound of 245 leaves room for JPEG
  // loss.
  const std::uint8_t* right = &rgb.pixels[(50 * rgb.width + 180) * 3];
  EXPECT_GT(right[0], 245);
  EXPECT_GT(right[1], 245);
  EXPECT_GT(right[2], 245);
}

TEST(PdfOptimiserTest, AnythingThatGoesWrongKeepsTheOriginalPages) {
  const std::string good = make_jpeg(400, 300, 3, 95, true);
  struct Case {
    std::vector<std::string> pages;
    std::uint32_t dpi;
    std::string note;
    std::uint32_t dpi_out;
  };
  // The dpi is held to 72..1200 on these paths too, hence 2400 to 1200 and 40 to 72. A good page
  // stands before each bad one to show that a single failure keeps the whole set; 9000 x 9000 is
  // 81 million pixels.
  const Case cases[] = {
      {{}, 300, "Skipped compression on empty scan.", 300},
      {{"", ""}, 2400, "Skipped compression on empty scan.", 1200},
      {{good, pdf_test::make_png_header_only(9000, 9000)},
       300,
       "Kept original scan pages (exceeded safe image decode budget).",
       300},
      {{good, pdf_test::corrupt_png_pixels(pdf_test::make_transparent_png(64, 64, true))},
       300,
       "Kept original scan pages (could not re-encode page image).",
       300},
      // Re-encoding a rough, tiny JPEG at a higher quality makes it larger.
      {{make_jpeg(64, 64, 3, 5)}, 100, "Built-in Tolv optimizer kept original scan (already compact).", 100},
      {{make_jpeg(64, 64, 3, 5), make_jpeg(64, 64, 3, 5)},
       40,
       "Built-in Tolv optimizer kept original scan (already compact).",
       72},
  };
  for (const auto& c : cases) {
    const OptimizedPages out = optimize_scan_pdf_images(c.pages, c.dpi);
    EXPECT_EQ(out.note, c.note);
    EXPECT_EQ(out.pages, c.pages) << c.note;
    EXPECT_EQ(out.resolution_dpi, c.dpi_out) << c.note;
  }
}

}  // namespace
}  // namespace tolv
