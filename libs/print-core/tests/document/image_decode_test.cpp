/*
 * Follows an image from its header to flat RGB: reading the size under a pixel ceiling, decoding,
 * applying a recorded orientation, scaling down and laying alpha over white. Inputs are encoded in
 * memory from known pixels, so lossless formats are compared exactly and most JPEG colours within
 * a tolerance. The size read from the header and decode_image_as_stored ignore orientation, while
 * decode_image_with_budget applies it; several tests rest on that difference. Results hold either
 * a value or an error, so has_value is usually asserted before the value is used.
 */
#include "print_core/document/image_decode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "image_test_images.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/document/image_ops.hpp"

extern "C" {
#include <jpeglib.h>
}

namespace tolv {
namespace {

using namespace test_images;

TEST(ReadImageDimensions, PixelCeilingIsCheckedOnTheHeaderAlone) {
  struct Case {
    std::uint32_t w, h;
    bool passes;
  };
  // The two squares lie on either side of 80 million pixels: 8944 x 8944 is 79,995,136 and passes,
  // 8945 x 8945 is 80,013,025 and is refused. A side of zero is refused too, although its pixel
  // count is zero.
  for (const Case c : {Case{8944, 8944, true}, Case{8945, 8945, false}, Case{0, 10, false},
                       Case{10, 0, false}, Case{1, 1, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Bytes header = gif_header_only(c.w, c.h);
    auto dims = read_image_dimensions(header, std::nullopt);
    if (c.passes) {
      ASSERT_TRUE(dims.has_value()) << dims.error().detail;
      EXPECT_EQ(*dims, (ImageDimensions{c.w, c.h}));
    } else {
      ASSERT_FALSE(dims.has_value());
      // Zero-sized images get this same message, so only the detail, such as "dimensions 0x10",
      // tells the two causes apart.
      EXPECT_EQ(dims.error().message, "Image exceeds the 80 megapixel safety limit.");
      EXPECT_EQ(dims.error().detail, "dimensions " + std::to_string(c.w) + "x" + std::to_string(c.h));
      EXPECT_EQ(dims.error().kind, ErrorKind::RefusedInput);
      EXPECT_TRUE(dims.error().before_effect);
    }
  }
}

TEST(ReadImageDimensions, UnreadableHeadersAreRefusedWithTheDecoderText) {
  const Bytes png = png_of(pattern(3, 2, PixelLayout::Rgb8));
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<ImageFormat> format;
  };
  // A format passed in outranks the signature, so a sound PNG announced as JPEG must fail. The cut
  // PNG keeps 20 bytes: 8 of signature, 8 of chunk header and the 4 of the width, so the height is
  // missing.
  for (const Case& c : {Case{"not an image", text, std::nullopt},
                        Case{"png told jpeg", png, ImageFormat::Jpeg}, Case{"empty", {}, std::nullopt},
                        Case{"cut png", Bytes(png.begin(), png.begin() + 20), std::nullopt}}) {
    SCOPED_TRACE(c.name);
    auto dims = read_image_dimensions(c.bytes, c.format);
    ASSERT_FALSE(dims.has_value());
    EXPECT_EQ(dims.error().message, "Could not read image dimensions (file may be damaged).");
    EXPECT_FALSE(dims.error().detail.empty());
    EXPECT_EQ(dims.error().kind, ErrorKind::RefusedInput);
    EXPECT_TRUE(dims.error().before_effect);
    EXPECT_FALSE(dims.error().http_status.has_value());
  }
  // With no format given and no known signature, the detail must say so in exactly these words.
  EXPECT_EQ(read_image_dimensions(text, std::nullopt).error().detail,
            "The image format could not be determined");
}

TEST(DecodeImageWithBudget, LosslessFormatsDecodeToTheirPixels) {
  struct Case {
    const char* name;
    ImageFormat format;
    PixelLayout layout;
    // A plain function pointer carries no default arguments, so the lambdas below fix the optional
    // ones. They must stay without captures, or they would no longer convert to this type.
    Bytes (*encode)(const DecodedImage&);
  };
  auto tiff = [](const DecodedImage& img) { return encode_tiff(img).value(); };
  auto png = [](const DecodedImage& img) { return png_of(img); };
  auto png_interlaced = [](const DecodedImage& img) { return png_of(img, true); };
  auto bmp = [](const DecodedImage& img) { return bmp_of(img); };
  auto bmp_top_down = [](const DecodedImage& img) { return bmp_of(img, true); };
  const std::array cases = {
      Case{"png grey", ImageFormat::Png, PixelLayout::Gray8, +png},
      Case{"png grey alpha", ImageFormat::Png, PixelLayout::GrayAlpha8, +png},
      Case{"png rgb", ImageFormat::Png, PixelLayout::Rgb8, +png},
      Case{"png rgba", ImageFormat::Png, PixelLayout::Rgba8, +png},
      Case{"png interlaced", ImageFormat::Png, PixelLayout::Rgba8, +png_interlaced},
      Case{"webp rgb", ImageFormat::Webp, PixelLayout::Rgb8, webp_lossless_of},
      Case{"webp rgba", ImageFormat::Webp, PixelLayout::Rgba8, webp_lossless_of},
      Case{"bmp rgb", ImageFormat::Bmp, PixelLayout::Rgb8, +bmp},
      Case{"bmp rgb top-down", ImageFormat::Bmp, PixelLayout::Rgb8, +bmp_top_down},
      Case{"tiff grey", ImageFormat::Tiff, PixelLayout::Gray8, +tiff},
      Case{"tiff rgb", ImageFormat::Tiff, PixelLayout::Rgb8, +tiff},
      Case{"tiff rgba", ImageFormat::Tiff, PixelLayout::Rgba8, +tiff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five pixels of RGB make 15 bytes, which a 24-bit BMP row pads to 16, so a decoder that
    // forgets the padding shifts the second row. Unequal sides also reveal swapped width and
    // height.
    const DecodedImage source = pattern(5, 3, c.layout);
    const Bytes bytes = c.encode(source);
    EXPECT_EQ(sniff_image_format(bytes), c.format);
    // Each file is decoded twice, once with the format left to be detected and once with it given.
    // Both ways must yield the same pixels.
    for (std::optional<ImageFormat> format :
         {std::optional<ImageFormat>{}, std::optional<ImageFormat>{c.format}}) {
      auto decoded = decode_image_with_budget(bytes, format);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
      EXPECT_EQ(decoded->width, 5U);
      EXPECT_EQ(decoded->height, 3U);
      EXPECT_EQ(decoded->layout, c.layout);
      EXPECT_EQ(decoded->pixels, source.pixels);
    }
    EXPECT_EQ(*read_image_dimensions(bytes, std::nullopt), (ImageDimensions{5, 3}));
  }
}

TEST(DecodeImageWithBudget, GifFirstFrameKeepsItsTransparentIndex) {
  const std::vector<GifColorType> colours = {{255, 0, 0}, {0, 0, 255}};
  // Index 1, blue, is the transparent one, and the pixels run red, blue, blue, red.
  const Bytes gif = gif_of(2, 2, {0, 1, 1, 0}, colours, 1);
  auto decoded = decode_image_with_budget(gif, std::nullopt);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(decoded->layout, PixelLayout::Rgba8);
  // A transparent pixel comes out as four zeros, so the blue of its palette entry is dropped and
  // not kept under a zero alpha.
  EXPECT_EQ(decoded->pixels,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255}));
  // The two transparent pixels turn white on flattening, not black, although their colour bytes
  // are zero.
  EXPECT_EQ(flatten_to_rgb8(*decoded).pixels,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
}

// Four quadrants red, green / blue, white; each orientation must put them upright.
TEST(DecodeImageWithBudget, JpegOrientationTurnsThePictureUpright) {
  // The quadrants meet at x = 32 and y = 16, multiples of 16, so no JPEG block mixes two colours
  // even when chroma is stored at half size. Unequal sides make a quarter turn visible in the
  // dimensions.
  RgbImage img = solid_rgb(64, 32, 0, 0, 0);
  const std::array<std::array<std::uint8_t, 3>, 4> colour = {
      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The row adds 2 and the column adds 1: x = 40, y = 5 gives index 1, green.
      const auto& c = colour[(y >= 16 ? 2 : 0) + (x >= 32 ? 1 : 0)];
      std::memcpy(&img.pixels[(y * 64 + x) * 3], c.data(), 3);
    }
  }
  const Bytes plain = jpeg_of(img);
  // Quadrant colour indices read top-left, top-right, bottom-left, bottom-right after decode.
  const std::array<std::array<int, 4>, 8> expected = {{{0, 1, 2, 3},
                                                       {1, 0, 3, 2},
                                                       {3, 2, 1, 0},
                                                       {2, 3, 0, 1},
                                                       {0, 2, 1, 3},
                                                       {2, 0, 3, 1},
                                                       {3, 1, 2, 0},
                                                       {1, 3, 0, 2}}};
  // Orientation n uses row n - 1. For 6 that is {2, 0, 3, 1}: the stored bottom-left quadrant,
  // blue, ends up top-left, which is a quarter turn clockwise.
  for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const Bytes jpeg = with_exif_orientation(plain, orientation);
    // The header size stays 64 x 32 for all eight values, so a caller that needs upright sides has
    // to swap them itself.
    EXPECT_EQ(*read_image_dimensions(jpeg, ImageFormat::Jpeg), (ImageDimensions{64, 32}));
    auto decoded = decode_image_with_budget(jpeg, ImageFormat::Jpeg);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    // Orientations 5 to 8 include a quarter turn and exchange the sides; 1 to 4 only mirror the
    // picture or turn it by half.
    const bool swapped = orientation >= 5;
    EXPECT_EQ(decoded->width, swapped ? 32U : 64U);
    EXPECT_EQ(decoded->height, swapped ? 64U : 32U);
    const std::uint32_t w = decoded->width, h = decoded->height;
    // Sampling the middle of each quadrant keeps clear of the colour edges. For an upright size of
    // 32 x 64 the points are (8, 16), (24, 16), (8, 48) and (24, 48).
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> centres = {
        {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}};
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* p = &decoded->pixels[(centres[q].second * w + centres[q].first) * 3];
      const auto& want = colour[expected[orientation - 1][q]];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 12) << "quadrant " << q;
    }
    // The same bytes decoded as stored must ignore the tag, so the width is 64 even where the
    // upright decode gave 32.
    auto stored = decode_image_as_stored(jpeg, ImageFormat::Jpeg);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->width, 64U);
  }
}

// A copy of a little-endian TIFF whose last strip or tile lies past the end of the file, as
// when a file that stores its directory before its pixels is cut short.
Bytes with_last_block_past_end(Bytes tiff) {
  // Reads n bytes, lowest first, so the bytes 10 01 give 0x0110. Nothing here checks the position
  // against the size, so the input must be a complete TIFF.
  auto get = [&tiff](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{tiff[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
  };
  // Bytes 4 to 7 of a classic TIFF hold the position of the first directory, the only one
  // searched.
  const std::uint32_t ifd = get(4, 4);
  for (std::uint32_t i = 0; i < get(ifd, 2); ++i) {
    // A directory starts with a two-byte entry count, followed by entries of 12 bytes: tag (2),
    // type (2), count (4) and value or offset (4).
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    const std::uint32_t tag = get(entry, 2);
    if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_TILEOFFSETS) continue;
    EXPECT_EQ(get(entry + 2, 2), 4U);  // LONG offsets
    const std::uint32_t count = get(entry + 4, 4);
    // A single offset sits in the entry itself. With more, the entry points to an array of
    // four-byte offsets whose last element is wanted: three offsets at position 200 put it at 208.
    const std::size_t at = count == 1 ? entry + 8 : get(entry + 8, 4) + std::size_t{count - 1} * 4;
    // Sixteen bytes beyond the end, so not one byte of the block can be read. The directory stays
    // intact, and only fetching the pixels can fail.
    const auto past_end = static_cast<std::uint32_t>(tiff.size() + 16);
    for (int k = 0; k < 4; ++k)
      tiff[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(past_end >> (8 * k));
    return tiff;
  }
  // Marks the test as failed when the encoder wrote neither tag; otherwise an unchanged file would
  // be handed back without a hint of the reason.
  ADD_FAILURE() << "no strip or tile offsets";
  return tiff;
}

TEST(DecodeImageWithBudget, DamagedAndOversizedInputFails) {
  const Bytes png = png_of(pattern(40, 30, PixelLayout::Rgb8));
  const Bytes jpeg = jpeg_of(solid_rgb(64, 64, 10, 200, 30));
  const Bytes webp = webp_lossless_of(pattern(40, 30, PixelLayout::Rgb8));
  const Bytes bmp = bmp_of(pattern(40, 30, PixelLayout::Rgb8));
  const DecodedImage rgb = pattern(40, 30, PixelLayout::Rgb8);
  const DecodedImage grey = pattern(40, 30, PixelLayout::Gray8);
  const Bytes tiff = encode_tiff(rgb).value();
  std::vector<std::uint8_t> indices(40 * 30);
  // Steps through the palette as 0, 3, 2, 1, so neighbouring pixels differ and the GIF data does
  // not shrink to a few long runs.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i * 7 % 4);
  const Bytes gif = gif_of(40, 30, indices, {{0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {0, 90, 0}}, -1);
  auto half = [](const Bytes& b) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
  };
  struct Case {
    const char* name;
    Bytes bytes;
    ImageDecodeErrorKind kind;
  };
  // A damaged file that still shows its signature is Malformed, while bytes matching no format are
  // Unsupported. In the BMP that is one byte short, a 24-bit row of 40 pixels fills 120 bytes
  // without padding, so the missing byte is pixel data and may not be overlooked.
  for (const Case& c :
       {Case{"truncated png", half(png), ImageDecodeErrorKind::Malformed},
        Case{"truncated jpeg", half(jpeg), ImageDecodeErrorKind::Malformed},
        Case{"truncated webp", half(webp), ImageDecodeErrorKind::Malformed},
        Case{"truncated bmp", half(bmp), ImageDecodeErrorKind::Malformed},
        Case{"bmp one byte short", Bytes(bmp.begin(), bmp.end() - 1), ImageDecodeErrorKind::Malformed},
        Case{"truncated tiff", half(tiff), ImageDecodeErrorKind::Malformed},
        Case{"tiff strip past the end", with_last_block_past_end(tiff), ImageDecodeErrorKind::Malformed},
        Case{"tiff tile past the end", with_last_block_past_end(tiff_of(rgb, {.tiled = true})),
             ImageDecodeErrorKind::Malformed},
        Case{"bilevel tiff strip past the end", with_last_block_past_end(tiff_of(grey, {.bilevel = true})),
             ImageDecodeErrorKind::Malformed},
        Case{"truncated gif", half(gif), ImageDecodeErrorKind::Malformed},
        Case{"no image at all", Bytes{'x', 'y', 'z'}, ImageDecodeErrorKind::Unsupported},
        // 20000 × 20000 RGBA needs 1.6 GB: refused before anything is allocated.
        Case{"over budget", gif_header_only(20000, 20000), ImageDecodeErrorKind::LimitsExceeded}}) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image_with_budget(c.bytes, std::nullopt);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_FALSE(decoded.error().text.empty());
  }
}

// Tiles go through libtiff's RGBA reader, which multiplies unassociated alpha into RGB
// colours (not into grey); the decode hands back the colours as stored, like every other
// layout.
TEST(DecodeImageWithBudget, TiledTiffKeepsUnassociatedAlphaApart) {
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::GrayAlpha8}) {
    SCOPED_TRACE(layout == PixelLayout::Rgba8 ? "rgba" : "grey alpha");
    // Whole tiles across: libtiff's grey-with-alpha tile reader misplaces a clipped right tile.
    DecodedImage source = pattern(32, 18, layout);
    // Four channels for RGBA and two for grey with alpha; alpha is the last in both, so ch - 1
    // finds it.
    const std::size_t ch = channel_count(layout);
    for (std::size_t i = 0; i < source.pixels.size(); i += ch) {
      // Alpha is never 0 here. Multiplying by zero would wipe out the colour and leave nothing to
      // recover or compare.
      source.pixels[i + ch - 1] = static_cast<std::uint8_t>(64 + i / ch % 3 * 64);  // 64, 128 or 192
    }
    // Has to come after the loop, which gave the first pixel an alpha of 64.
    std::fill_n(source.pixels.begin(), ch - 1, 255);  // half-transparent white first
    source.pixels[ch - 1] = 128;
    auto decoded = decode_image_with_budget(tiff_of(source, {.tiled = true}), std::nullopt);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    // Tiled grey with alpha is widened to RGBA, unlike the PNG case, which keeps GrayAlpha8.
    ASSERT_EQ(decoded->layout, PixelLayout::Rgba8);
    for (std::size_t p = 0; p < std::size_t{32} * 18; ++p) {
      const std::uint8_t* want = &source.pixels[p * ch];
      const std::uint8_t* got = &decoded->pixels[p * 4];
      // Grey is compared with each of the three colour channels. The margin covers multiplying by
      // alpha and dividing again in 8 bits: at alpha 64 one step is worth about 255 / 64, or 4
      // levels, so rounding can move a colour by 2.
      for (std::size_t c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[ch == 4 ? c : 0], 2) << "pixel " << p;
      // Alpha itself is not multiplied, so it has to match exactly.
      ASSERT_EQ(got[3], want[ch - 1]) << "pixel " << p;
    }
    // Half-transparent white over white paper stays white.
    EXPECT_EQ(flatten_to_rgb8(*decoded).pixels[0], 255);
  }
}

TEST(FlattenToRgb8, AlphaIsLaidOverWhitePaper) {
  DecodedImage rgba{
      4, 1, PixelLayout::Rgba8, {10, 20, 30, 0, 10, 20, 30, 255, 0, 0, 0, 128, 200, 100, 0, 64}};
  // Each channel is (colour x alpha + 255 x (255 - alpha)) / 255. For 200 at alpha 64 that is
  // (12,800 + 48,705) / 255 = 241. Alpha 0 gives pure white and alpha 255 leaves the colour alone.
  EXPECT_EQ(flatten_to_rgb8(rgba).pixels,
            (std::vector<std::uint8_t>{255, 255, 255, 10, 20, 30, 127, 127, 127, 241, 216, 191}));
  // Grey with alpha follows the same rule and then fills three equal channels: 0 at alpha 128
  // gives 127.
  DecodedImage grey_alpha{1, 1, PixelLayout::GrayAlpha8, {0, 128}};
  EXPECT_EQ(flatten_to_rgb8(grey_alpha).pixels, (std::vector<std::uint8_t>{127, 127, 127}));
}

TEST(FlattenToRgb8, SixteenBitGreyPngBecomesEqualEightBitChannels) {
  DecodedImage grey{3, 1, PixelLayout::Gray16, {}};
  for (std::uint16_t v : {std::uint16_t{0}, std::uint16_t{0x8080}, std::uint16_t{0xFFFF}}) {
    std::uint8_t b[2];
    // Sixteen-bit samples are held in the machine's own byte order, so they are copied as they lie
    // in memory and not split by shifting.
    std::memcpy(b, &v, 2);
    grey.pixels.push_back(b[0]);
    grey.pixels.push_back(b[1]);
  }
  auto decoded = decode_image_with_budget(png_of(grey), std::nullopt);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  // Decoding keeps the full 16 bits; the reduction to 8 happens only in flatten_to_rgb8, where
  // 0x8080 becomes 128 and 0xFFFF becomes 255.
  EXPECT_EQ(decoded->layout, PixelLayout::Gray16);
  EXPECT_EQ(decoded->pixels, grey.pixels);
  const RgbImage rgb = flatten_to_rgb8(*decoded);
  EXPECT_EQ(rgb.pixels, (std::vector<std::uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

using namespace test_images;

TEST(DecodeImageWithBudget, TiffLayoutsOutsidePlainStrips) {
  // Bilevel G4 (min-is-white) comes out as 8-bit grey, black and white kept.
  DecodedImage bars{20, 4, PixelLayout::Gray8, std::vector<std::uint8_t>(80, 255)};
  // The left half is black. At one bit per pixel a row takes 20 bits, so it ends inside its third
  // byte, and the edge at x = 10 falls inside the second. Errors in unpacking bits or skipping row
  // padding would therefore show.
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) bars.pixels[y * 20 + x] = 0;
  }
  auto bilevel = decode_image_with_budget(tiff_of(bars, {.bilevel = true}), std::nullopt);
  ASSERT_TRUE(bilevel.has_value()) << bilevel.error().text;
  EXPECT_EQ(bilevel->layout, PixelLayout::Gray8);
  EXPECT_EQ(bilevel->pixels, bars.pixels);

  // Tiled RGB with a recorded half turn: turned exactly once, and kept as stored on request.
  const DecodedImage source = pattern(21, 18, PixelLayout::Rgb8);
  const Bytes tiled = tiff_of(source, {.tiled = true, .orientation = ORIENTATION_BOTRIGHT});
  auto stored = decode_image_as_stored(tiled, std::nullopt);
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  EXPECT_EQ(stored->layout, PixelLayout::Rgb8);
  // Decoding as stored leaves the half turn out, so the pixels equal the source in their original
  // order.
  EXPECT_EQ(stored->pixels, source.pixels);
  auto upright = decode_image_with_budget(tiled, std::nullopt);
  ASSERT_TRUE(upright.has_value());
  // After a half turn the first pixel is the last one stored, so the final three bytes of the
  // source are compared with the first three of the result. Turning twice would bring the original
  // first pixel back.
  EXPECT_EQ(0, std::memcmp(&upright->pixels[0], &source.pixels[source.pixels.size() - 3], 3));

  // A quarter-turn tag on plain strips swaps the sides.
  auto turned =
      decode_image_with_budget(tiff_of(source, {.orientation = ORIENTATION_RIGHTTOP}), std::nullopt);
  ASSERT_TRUE(turned.has_value());
  // The source is 21 x 18, so a quarter turn gives 18 x 21.
  EXPECT_EQ(turned->width, 18U);
  EXPECT_EQ(turned->height, 21U);
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

// CMYK as Adobe applications store it (inverted: 255 is no ink), which libjpeg marks with
// an Adobe segment.
std::vector<std::uint8_t> adobe_cmyk_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> ink) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it. The standard handler ends the process on a fatal error.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output and may replace it as it grows, so buffer and size are final only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that has to be set first; the quality is then
  // changed on top of them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t{w} * 4);
  for (std::uint32_t x = 0; x < w; ++x) {
    // Inverts the ink: full ink, 255, is stored as 0. Every pixel is the same, so this one row
    // serves for all scanlines.
    for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(255 - ink[c]);
  }
  while (info.next_scanline < h) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the buffer is released. Destroying the compressor does not
  // free it, so this function must do that itself.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

TEST(DecodeImageWithBudget, CmykJpegBecomesRgb) {
  struct Case {
    std::array<std::uint8_t, 4> ink;
    std::array<int, 3> rgb;
  };
  // The cases are no ink, full cyan, full black, and magenta with yellow. Cyan ink takes away red
  // and leaves {0, 255, 255}; reading the values without inverting them would turn blank paper
  // black.
  for (const Case& c : {Case{{0, 0, 0, 0}, {255, 255, 255}}, Case{{255, 0, 0, 0}, {0, 255, 255}},
                        Case{{0, 0, 0, 255}, {0, 0, 0}}, Case{{0, 255, 255, 0}, {255, 0, 0}}}) {
    auto decoded = decode_image_with_budget(adobe_cmyk_jpeg(16, 16, c.ink), std::nullopt);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(decoded->layout, PixelLayout::Rgb8);
    // Looks at the pixel at (8, 8), byte offset 384 + 24 = 408. The margin of 3 allows for JPEG
    // loss.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(decoded->pixels[8 * 16 * 3 + 8 * 3 + k], c.rgb[k], 3);
  }
}

// A picture whose every pixel differs from its neighbours, so a pixel in the wrong place shows.
RgbImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbImage img = solid_rgb(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 3];
      // Red rises by 5 per column and green by 3 per row, modulo 256, so a shift in either
      // direction changes a channel. Blue mixes both coordinates.
      p[0] = static_cast<std::uint8_t>(x * 5);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 11) & 0xFF);
    }
  }
  return img;
}

// The one-pass turning decode gives exactly the upright decode turned afterwards: every
// recorded orientation with every quarter turn, for colour, grey and CMYK pages whose height
// is no whole number of decoding bands.
TEST(DecodeJpegTurned, EqualsTheUprightDecodeTurnedAfterwards) {
  DecodedImage grey{37, 45, PixelLayout::Gray8, {}};
  // The step of 13 wraps around modulo 256, so neighbouring grey pixels differ as well.
  for (std::uint32_t i = 0; i < 37 * 45; ++i) grey.pixels.push_back(static_cast<std::uint8_t>(i * 13));
  const std::vector<std::pair<const char*, Bytes>> pages = {
      {"rgb", jpeg_of(gradient(37, 45))},
      {"grey", encode_jpeg_gray(grey, 90).value()},
      {"cmyk", adobe_cmyk_jpeg(19, 33, {0, 255, 40, 10})}};
  // Three pages, eight orientations and four turns make 96 combinations. The heights 45 and 33
  // leave 13 and 1 rows over after bands of 16, which tests where a short last band is placed.
  for (const auto& [name, plain] : pages) {
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      const Bytes jpeg = with_exif_orientation(plain, orientation);
      for (unsigned turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(testing::Message() << name << " orientation " << orientation << " turns " << turns);
        auto turned = decode_jpeg_turned(jpeg, turns);
        ASSERT_TRUE(turned.has_value()) << turned.error().text;
        // The reference takes the longer way, a full upright decode followed by a separate
        // rotation. With zero turns it is simply the upright decode.
        const DecodedImage want = rotate_quarter_turns(decode_image_with_budget(jpeg, ImageFormat::Jpeg).value(), turns);
        EXPECT_EQ(turned->width, want.width);
        EXPECT_EQ(turned->height, want.height);
        EXPECT_EQ(turned->layout, want.layout);
        // Compared as a plain truth value, so a mismatch does not print thousands of bytes.
        EXPECT_TRUE(turned->pixels == want.pixels);
      }
    }
  }
  // Half of the colour JPEG must be refused as a whole, not returned with its missing rows filled
  // in.
  const Bytes cut(pages[0].second.begin(), pages[0].second.begin() + static_cast<std::ptrdiff_t>(pages[0].second.size() / 2));
  EXPECT_FALSE(decode_jpeg_turned(cut, 1).has_value());
}

// The scaled decode takes the smallest codec scale whose upright picture still covers the
// size asked for; a recorded quarter turn swaps the sides it is measured by.
TEST(DecodeImageAtLeast, TakesTheSmallestScaleThatCoversTheSize) {
  const Bytes plain = jpeg_of(gradient(400, 300));
  struct Case {
    std::uint16_t orientation;
    std::uint32_t min_w, min_h, w, h;
  };
  // The sizes on offer are 50 x 38 (37.5 rounded up), 100 x 75, 200 x 150 and the full 400 x 300.
  // Asking for a width of 51 is one too many for the first, so the second is taken. Asking for
  // 1000 gives full size, never an enlargement. With orientation 6 the smallest is 38 x 50
  // upright, too narrow for a width of 50, so 75 x 100 follows.
  for (const Case c : {Case{1, 50, 38, 50, 38}, Case{1, 51, 38, 100, 75}, Case{1, 200, 150, 200, 150},
                       Case{1, 201, 1, 400, 300}, Case{1, 1000, 1000, 400, 300}, Case{6, 38, 50, 38, 50},
                       Case{6, 50, 38, 75, 100}, Case{8, 150, 200, 150, 200}}) {
    SCOPED_TRACE(testing::Message() << c.orientation << ": " << c.min_w << "x" << c.min_h);
    const Bytes jpeg = with_exif_orientation(plain, c.orientation);
    auto decoded = decode_image_at_least(jpeg, std::nullopt, c.min_w, c.min_h);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
  }
  // Other formats decode in full.
  auto png = decode_image_at_least(png_of(pattern(40, 30, PixelLayout::Rgb8)), std::nullopt, 5, 4);
  ASSERT_TRUE(png.has_value());
  // Only 5 x 4 was asked for, yet the PNG keeps its width of 40, so callers must be ready for a
  // picture larger than needed.
  EXPECT_EQ(png->width, 40U);
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

using namespace test_images;

// Decoders keep no shared state of their own: eight threads decoding every format at once,
// damaged files among them, all get the single-threaded answers.
TEST(DecodeImageWithBudget, ParallelDecodesAgree) {
  const DecodedImage rgb = pattern(33, 17, PixelLayout::Rgb8);
  const std::vector<Bytes> files = {png_of(rgb),
                                    webp_lossless_of(rgb),
                                    bmp_of(rgb),
                                    encode_tiff(rgb).value(),
                                    tiff_of(rgb, {.tiled = true}),
                                    Bytes{'B', 'M', 1, 2},
                                    Bytes{'I', 'I', 42, 0, 9}};
  std::vector<std::string> expected;
  for (const Bytes& f : files) {
    auto d = decode_image_with_budget(f, std::nullopt);
    // Pixels and error texts are both kept as strings, so one comparison covers files that decode
    // and files that fail.
    expected.push_back(d ? std::string(d->pixels.begin(), d->pixels.end()) : "error: " + d.error().text);
  }
  // Each thread counts in its own element, so no lock is needed, and the result is checked after
  // all have finished.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          // Each thread starts at a different place in the list: thread 3 begins with file 3, and
          // thread 7 is back at file 0. Different formats are thus likely to be decoded at the
          // same moment.
          auto d = decode_image_with_budget(files[(i + t) % files.size()], std::nullopt);
          const std::string got =
              d ? std::string(d->pixels.begin(), d->pixels.end()) : "error: " + d.error().text;
          if (got != expected[(i + t) % files.size()]) ++mismatches[t];
        }
      }
    });
  }
  // Joining comes first; reading the counters while threads still write them would be a data race.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tolv
