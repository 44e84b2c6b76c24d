/*
 * Checks what is done to a single scanned page: turning it, exporting it as TIFF, judging whether
 * it is blank and making a small preview. Pages are drawn in memory with known colours, encoded,
 * passed through the code and decoded again to look at size and pixels. JPEG loses detail, so
 * colours on that route are compared with wide thresholds, while the TIFF route is compared
 * exactly. Damaged input comes in two kinds, an unreadable header and a cut body, because they
 * fail at different stages with different errors.
 */
#include "print_core/document/scan_page.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "image_test_images.hpp"
#include "print_core/document/image_encode.hpp"

namespace tolv {
namespace {

using namespace test_images;

// Red left half, blue right half: a clockwise quarter turn puts red on top.
RgbImage halves(std::uint32_t w, std::uint32_t h) {
  RgbImage img = solid_rgb(w, h, 255, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = w / 2; x < w; ++x) {
      // Green is already 0 in the red fill, so only the red and blue bytes need to change.
      img.pixels[(std::size_t{y} * w + x) * 3] = 0;
      img.pixels[(std::size_t{y} * w + x) * 3 + 2] = 255;
    }
  }
  return img;
}

// A noisy JPEG cut short inside its entropy-coded data, its header intact.
Bytes truncated_jpeg() {
  RgbImage noise = solid_rgb(200, 200, 0, 0, 0);
  std::uint32_t state = 1;
  // A fixed seed gives the same noise on each run, and the unsigned arithmetic wraps by
  // definition. Noise compresses badly, which keeps the header a small share of the file, so a cut
  // at two thirds lands in the image data.
  for (auto& b : noise.pixels) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
  const Bytes jpeg = jpeg_of(noise);
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
}

DecodedImage decode(const Bytes& bytes) { return decode_image_with_budget(bytes, std::nullopt).value(); }

// The pointer refers into the image's own buffer and is valid only while that image lives. Rows
// are taken as packed without padding.
const std::uint8_t* pixel(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  return &img.pixels[(std::size_t{y} * img.width + x) * bytes_per_pixel(img.layout)];
}

TEST(RotateScannedPage, ZeroTurnsReturnTheBytesUntouched) {
  // Bytes that are no image at all show that a whole number of turns is returned before anything
  // is parsed.
  const Bytes not_an_image = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
  for (std::uint16_t degrees : {0, 360, 720}) {
    auto rotated = rotate_scanned_page(not_an_image, degrees);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_EQ(*rotated, not_an_image);
  }
}

TEST(RotateScannedPage, TurnsClockwiseAndReencodes) {
  const Bytes page = jpeg_of(halves(320, 200));
  struct Case {
    std::uint16_t degrees;
    std::uint32_t w, h;
    // colour of the top-left area after the turn: true red, false blue
    bool red_top_left;
    bool red_bottom_right;
  };
  // 450 wraps to 90. 45 is no quarter turn: size and picture stay as they were, yet the page is
  // still re-encoded, which the inequality below confirms. For 270 the red left half ends up at
  // the bottom, so the top left is blue.
  for (const Case c :
       {Case{90, 200, 320, true, false}, Case{450, 200, 320, true, false}, Case{180, 320, 200, false, true},
        Case{270, 200, 320, false, true}, Case{45, 320, 200, true, false}}) {
    SCOPED_TRACE(c.degrees);
    auto rotated = rotate_scanned_page(page, c.degrees);
    ASSERT_TRUE(rotated.has_value()) << rotated.error().detail;
    EXPECT_NE(*rotated, page);
    const DecodedImage img = decode(*rotated);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    // Samples ten pixels in from the corner, and the halfway threshold leaves ample room for JPEG
    // colour error.
    EXPECT_EQ(pixel(img, 10, 10)[0] > 128, c.red_top_left);
    EXPECT_EQ(pixel(img, img.width - 10, img.height - 10)[0] > 128, c.red_bottom_right);
  }
}

Bytes grey_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  DecodedImage grey{w, h, PixelLayout::Gray8, std::vector<std::uint8_t>(std::size_t{w} * h, value)};
  return encode_jpeg_gray(grey, 90).value();
}

// Declared early because its definition sits with the preview tests further down.
ImageDimensions preview_size(const std::optional<std::string>& url);

// The rotation's own preview, size and blank test come from the turned pixels; they agree with
// reading the new JPEG afterwards, as the page would be read on its own.
TEST(RotateScannedPageWithPreview, AgreesWithReadingTheNewPage) {
  RgbImage barred = solid_rgb(300, 420, 255, 255, 255);
  // Rows 190 to 231 are 42 of 420, a black tenth across the middle, so this page must not count as
  // blank.
  for (std::uint32_t y = 190; y < 232; ++y) {
    std::fill_n(barred.pixels.begin() + static_cast<std::ptrdiff_t>(y * 300 * 3), 300 * 3, std::uint8_t{0});
  }
  // The order matters: after the loop, the first two entries are used by index as the blank and
  // the non-blank page.
  const std::vector<std::pair<const char*, Bytes>> pages = {
      {"white", jpeg_of(solid_rgb(300, 420, 255, 255, 255))},
      {"barred", jpeg_of(barred)},
      {"halves turned by its record", with_exif_orientation(jpeg_of(halves(320, 200)), 6)},
      {"grey", grey_jpeg(200, 90, 245)}};
  for (const auto& [name, page] : pages) {
    // Includes 45 and 0, so the re-encoding without a turn and the untouched return must deliver
    // matching previews and sizes too.
    for (std::uint16_t degrees : {90, 180, 270, 45, 0}) {
      SCOPED_TRACE(testing::Message() << name << " " << degrees);
      auto rotated = rotate_scanned_page_with_preview(page, degrees, 360);
      ASSERT_TRUE(rotated.has_value()) << rotated.error().detail;
      EXPECT_EQ(rotated->jpeg, rotate_scanned_page(page, degrees).value());
      const ImageDimensions header = *read_image_dimensions(rotated->jpeg, std::nullopt);
      EXPECT_EQ((ImageDimensions{rotated->width, rotated->height}), header);
      EXPECT_EQ(rotated->blank, is_blank_page(rotated->jpeg));
      // Only sizes are compared: one preview is made from the turned pixels and the other from the
      // JPEG, so their bytes may differ.
      EXPECT_EQ(preview_size(rotated->preview_data_url), preview_size(make_preview_data_url(rotated->jpeg, 360)));
    }
  }
  EXPECT_TRUE(rotate_scanned_page_with_preview(pages[0].second, 90, 360)->blank);
  EXPECT_FALSE(rotate_scanned_page_with_preview(pages[1].second, 90, 360)->blank);
  auto cut = rotate_scanned_page_with_preview(truncated_jpeg(), 90, 360);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "Could not decode scanned page for rotation.");
}

TEST(RotateScannedPage, RefusesWhatIsNoJpeg) {
  // A well-formed PNG is refused as well: rotation accepts JPEG only and reports this as
  // unreadable dimensions.
  const Bytes png = png_of(pattern(4, 4, PixelLayout::Rgb8));
  auto rotated = rotate_scanned_page(png, 90);
  ASSERT_FALSE(rotated.has_value());
  EXPECT_EQ(rotated.error().message, "Could not read image dimensions (file may be damaged).");
  EXPECT_EQ(rotated.error().kind, ErrorKind::RefusedInput);
  EXPECT_TRUE(rotated.error().before_effect);

  // The header is intact, so the dimensions can be read and the failure comes later, in decoding.
  auto cut = rotate_scanned_page(truncated_jpeg(), 90);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "Could not decode scanned page for rotation.");
  EXPECT_EQ(cut.error().kind, ErrorKind::RefusedInput);
  EXPECT_TRUE(cut.error().before_effect);
}

TEST(EncodePageAsTiff, KeepsTheColourLayout) {
  struct Case {
    const char* name;
    Bytes page;
    PixelLayout layout;
  };
  DecodedImage grey = pattern(8, 6, PixelLayout::Gray8);
  const Case cases[] = {
      {"colour jpeg", jpeg_of(halves(40, 30)), PixelLayout::Rgb8},
      {"grey png", png_of(grey), PixelLayout::Gray8},
      {"rgba png", png_of(pattern(8, 6, PixelLayout::Rgba8)), PixelLayout::Rgba8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tiff = encode_page_as_tiff(c.page);
    ASSERT_TRUE(tiff.has_value()) << tiff.error().detail;
    EXPECT_EQ(sniff_image_format(*tiff), ImageFormat::Tiff);
    const DecodedImage back = decode(*tiff);
    const DecodedImage original = decode(c.page);
    EXPECT_EQ(back.layout, c.layout);
    // Exact equality holds because the TIFF stores the decoded pixels without loss, even where the
    // page was a lossy JPEG.
    EXPECT_EQ(back.pixels, original.pixels);
  }
}

TEST(EncodePageAsTiff, ReportsFailuresAsScanOutputErrors) {
  auto garbage = encode_page_as_tiff(Bytes{'x', 'y'});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().message, "Could not read image dimensions (file may be damaged).");
  EXPECT_EQ(garbage.error().kind, ErrorKind::ScanTransfer);
  EXPECT_TRUE(garbage.error().before_effect);

  // Same input as in the rotation test but another record: the kind is ScanTransfer, and
  // before_effect turns false once the dimensions have been read.
  auto cut = encode_page_as_tiff(truncated_jpeg());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "Could not decode scanned page for TIFF export.");
  EXPECT_EQ(cut.error().kind, ErrorKind::ScanTransfer);
  EXPECT_FALSE(cut.error().before_effect);
}

DecodedImage grey_page(std::uint8_t value) {
  DecodedImage page{960, 1280, PixelLayout::Gray8, {}};
  page.pixels.assign(std::size_t{960} * 1280, value);
  return page;
}

// Fills rows from "from" up to but not including "to". The offsets assume one byte per pixel, so
// it suits Gray8 pages only.
void fill_rows(DecodedImage& page, std::uint32_t from, std::uint32_t to, std::uint8_t value) {
  std::fill(page.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{from} * page.width),
            page.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{to} * page.width), value);
}

TEST(IsBlankPage, JudgesTheInnerWindowOfAGreyCopy) {
  DecodedImage bar = grey_page(255);
  fill_rows(bar, 576, 704, 0);  // a tenth of the page, across its middle
  DecodedImage top_marks = grey_page(255);
  fill_rows(top_marks, 0, 90, 0);  // lands in the copy's outer ten rows
  DecodedImage bottom_marks = grey_page(255);
  // Mirrors the top marks: the last 90 of 1280 rows.
  fill_rows(bottom_marks, 1190, 1280, 0);
  struct Case {
    const char* name;
    Bytes page;
    bool blank;
  };
  // The two plain greys bracket the limit: 230 is too dark for blank paper and 240 still passes.
  // Bytes that cannot be decoded count as not blank, so an unreadable page is not mistaken for an
  // empty one.
  const Case cases[] = {
      {"white", png_of(grey_page(255)), true},
      {"black bar", png_of(bar), false},
      {"grey 230", png_of(grey_page(230)), false},
      {"grey 240", png_of(grey_page(240)), true},
      {"marks in top margin", png_of(top_marks), true},
      {"marks in bottom margin", png_of(bottom_marks), true},
      {"white jpeg", jpeg_of(solid_rgb(600, 800, 250, 250, 250)), true},
      {"not an image", Bytes{1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_blank_page(c.page), c.blank);
  }
}

Bytes from_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0U);
  const std::string b64 = url.substr(prefix.size());
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  Bytes out(b64.size());
  // EVP_DecodeBlock turns "=" padding into zero bytes instead of dropping them, so up to two zeros
  // may follow the JPEG. They come after its end marker and do not disturb decoding.
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GT(n, 0);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(MakePreviewDataUrl, FitsTheBoxKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, box, out_w, out_h;
  };
  // The longer side is scaled to the box, upwards too: 100 × 50 grows by 3.6 to 360 × 180. For
  // 3000 × 2 the height would be 0.24, so it is raised to one pixel.
  for (const Case c : {Case{4000, 1000, 360, 360, 90}, Case{100, 50, 360, 360, 180},
                       Case{1000, 3000, 360, 120, 360}, Case{3000, 2, 360, 360, 1}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto url = make_preview_data_url(jpeg_of(solid_rgb(c.w, c.h, 90, 160, 30)), c.box);
    ASSERT_TRUE(url.has_value());
    const Bytes jpeg = from_data_url(*url);
    EXPECT_EQ(*read_image_dimensions(jpeg, ImageFormat::Jpeg), (ImageDimensions{c.out_w, c.out_h}));
  }
}

ImageDimensions preview_size(const std::optional<std::string>& url) {
  // A missing preview yields the default size, so two missing previews compare as equal.
  if (!url) return {};
  return *read_image_dimensions(from_data_url(*url), ImageFormat::Jpeg);
}

// The preview of a JPEG comes from the codec's scaled decode; a page recorded as needing a
// quarter turn is measured and shown upright.
TEST(MakePreviewDataUrl, RecordedQuarterTurnIsShownUpright) {
  // 4000 × 1000 stored with orientation 6 (turn clockwise): upright 1000 × 4000, red on top.
  const Bytes page = with_exif_orientation(jpeg_of(halves(4000, 1000)), 6);
  auto url = make_preview_data_url(page, 360);
  ASSERT_TRUE(url.has_value());
  // The scale follows the upright size: 360 / 4000 is 0.09, which makes the width 1000 × 0.09 =
  // 90.
  EXPECT_EQ(preview_size(url), (ImageDimensions{90, 360}));
  const DecodedImage preview = decode(from_data_url(*url));
  EXPECT_GT(pixel(preview, 45, 20)[0], 200);  // red at the top
  EXPECT_LT(pixel(preview, 45, 340)[0], 60);  // blue at the bottom
}

TEST(MakePreviewDataUrl, DropsAlphaAndRefusesUnreadableImages) {
  DecodedImage clear{40, 40, PixelLayout::Rgba8, {}};
  // Every pixel is red with alpha 0. Blending onto white would lift green to 255, which the check
  // on the second channel would catch.
  for (int i = 0; i < 40 * 40; ++i) clear.pixels.insert(clear.pixels.end(), {200, 0, 0, 0});
  auto url = make_preview_data_url(png_of(clear), 360);
  ASSERT_TRUE(url.has_value());
  const DecodedImage preview = decode(from_data_url(*url));
  // The 40 × 40 image is enlarged to 360 × 360, so this is its centre.
  const std::uint8_t* p = pixel(preview, 180, 180);
  EXPECT_GT(p[0], 180);  // the red under the transparency, not white paper
  EXPECT_LT(p[1], 40);

  EXPECT_FALSE(make_preview_data_url(Bytes{'n', 'o', 'p', 'e'}, 360).has_value());
  EXPECT_FALSE(make_preview_data_url(gif_header_only(9000, 9000), 360).has_value());
}

}  // namespace
}  // namespace tolv
