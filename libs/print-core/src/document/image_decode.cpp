/*
 * Turns encoded images into pixel buffers: it settles the format, from the caller or the leading
 * bytes, and passes the data to that format's codec under a shared byte budget. Most decoding
 * paths then make the picture upright, either by reorienting the decoded copy or, for turned
 * JPEGs, by giving the codec one combined placement. The codecs' buffer helpers belong together:
 * plan_pixels comes first, pixel_row once per delivered row, and complete_pixels last. Flattening
 * is a separate final step that reduces any layout to 8-bit RGB.
 */
#include "print_core/document/image_decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/image_codecs.hpp"
#include "print_core/document/exif_orientation.hpp"
#include "print_core/document/image_ops.hpp"

namespace tolv {

std::size_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16:
      return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 3;
}

std::size_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 1;
}

std::size_t bytes_per_pixel(PixelLayout layout) { return channel_count(layout) * bytes_per_sample(layout); }

// Works because the layouts with alpha are exactly those with two or four channels; a new layout
// has to keep to this.
bool has_alpha(PixelLayout layout) { return channel_count(layout) % 2 == 0; }

bool is_gray(PixelLayout layout) { return channel_count(layout) <= 2; }

namespace image_detail {

Status<ImageDecodeError> allocate_pixels(DecodedImage& out, std::uint32_t width, std::uint32_t height,
                                         PixelLayout layout, std::uint64_t budget) {
  // Widening the width first makes the product 64-bit: 40000 × 40000 × 4 is 6,400,000,000, which
  // would wrap in 32 bits.
  const std::uint64_t size = std::uint64_t{width} * height * bytes_per_pixel(layout);
  if (width == 0 || height == 0) {
    return fail(malformed(fmt::format("invalid image dimensions {}x{}", width, height)));
  }
  // A picture of exactly the budget is accepted. Up to this point `out` is untouched, so a refusal
  // here leaves it as it was.
  if (size > budget) {
    return fail(ImageDecodeError{
        ImageDecodeErrorKind::LimitsExceeded,
        fmt::format("Memory limit exceeded: {}x{} image needs {} bytes", width, height, size)});
  }
  out.width = width;
  out.height = height;
  out.layout = layout;
  out.pixels.assign(static_cast<std::size_t>(size), 0);
  return ok;
}

Status<ImageDecodeError> plan_pixels(DecodedImage& out, std::uint32_t width, std::uint32_t height,
                                     PixelLayout layout, std::uint64_t budget) {
  // Allocating a single row checks the width and records width and layout. The height is still 1
  // until the whole size has been checked.
  if (auto st = allocate_pixels(out, width, 1, layout, budget); !st) return st;
  const std::uint64_t size = std::uint64_t{width} * height * bytes_per_pixel(layout);
  if (height == 0 || size > budget) {
    return allocate_pixels(out, width, height, layout, budget);  // the same refusal
  }
  out.height = height;
  // clear() drops the size but keeps the capacity, so the first row fits without another
  // allocation.
  out.pixels.clear();
  return ok;
}

// Rows room is made for before the first ones have decoded: one band of the JPEG decoder.
constexpr std::uint32_t kFirstRows = 16;

// Returns the start of row y, growing the buffer to the end of that row; rows skipped on the way
// are zero. The row y must lie below the planned height. A later call may reallocate, so a
// returned pointer holds only until the next call that grows the buffer.
std::uint8_t* pixel_row(DecodedImage& out, std::uint32_t y) {
  const std::size_t stride = std::size_t{out.width} * bytes_per_pixel(out.layout);
  const std::size_t needed = (std::size_t{y} + 1) * stride;
  if (needed > out.pixels.size()) {
    if (needed > out.pixels.capacity()) {
      // Once the first rows have come, room for the whole picture (the budget was checked for
      // it) is reserved; untouched, it costs no memory until the rows arrive.
      const std::size_t whole = std::size_t{out.height} * stride;
      // For a 100-row picture with room for one row, row 1 reserves 16 rows and row 16 reserves
      // all 100. A picture shorter than 16 rows is reserved whole at once.
      out.pixels.reserve(y < kFirstRows ? std::max(needed, std::min(whole, stride * kFirstRows)) : whole);
    }
    out.pixels.resize(needed, 0);
  }
  return out.pixels.data() + std::size_t{y} * stride;
}

void complete_pixels(DecodedImage& out) {
  const std::size_t whole = std::size_t{out.width} * out.height * bytes_per_pixel(out.layout);
  // Reserving the exact size first keeps resize from choosing a larger capacity of its own. Rows
  // that never arrived become zeros.
  if (out.pixels.capacity() < whole) out.pixels.reserve(whole);
  out.pixels.resize(whole, 0);
}

}  // namespace image_detail

namespace {

using namespace image_detail;

constexpr const char* kUnrecognised = "The image format could not be determined";

bool starts_with(ByteView bytes, std::string_view prefix) {
  // The size test has to come first, since memcmp would otherwise read past the end of short
  // input.
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

Result<ImageFormat, ImageDecodeError> pick_format(ByteView bytes, std::optional<ImageFormat> format) {
  // A format given by the caller wins without a look at the bytes; a mismatch is left for the
  // codec to deal with.
  if (format) return *format;
  if (auto sniffed = sniff_image_format(bytes)) return *sniffed;
  return fail(unsupported(kUnrecognised));
}

HeaderResult header_of(ByteView bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return jpeg_header(bytes);
    case ImageFormat::Png:
      return png_header(bytes);
    case ImageFormat::Gif:
      return gif_header(bytes);
    case ImageFormat::Webp:
      return webp_header(bytes);
    case ImageFormat::Tiff:
      return tiff_header(bytes);
    case ImageFormat::Bmp:
      return bmp_header(bytes);
  }
  // Reached only by a value outside the enumeration. With no default label, compilers can warn
  // when a new format lacks a case.
  return fail(unsupported(kUnrecognised));
}

DecodeResult decode_of(ByteView bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      // Denominator 1 asks for full size; reduced JPEG decoding is chosen only in
      // decode_image_at_least.
      return jpeg_decode(bytes, kImageDecodeBudgetBytes, 1);
    case ImageFormat::Png:
      return png_decode(bytes, kImageDecodeBudgetBytes);
    case ImageFormat::Gif:
      return gif_decode(bytes, kImageDecodeBudgetBytes);
    case ImageFormat::Webp:
      return webp_decode(bytes, kImageDecodeBudgetBytes);
    case ImageFormat::Tiff:
      return tiff_decode(bytes, kImageDecodeBudgetBytes);
    case ImageFormat::Bmp:
      return bmp_decode(bytes, kImageDecodeBudgetBytes);
  }
  return fail(unsupported(kUnrecognised));
}

// The placement that makes a picture recorded with `orientation` upright.
PixelTurn turn_upright(ExifOrientation orientation) {
  switch (orientation) {
    case ExifOrientation::Upright:
      return {};
    case ExifOrientation::FlipHorizontal:
      return {.mirror_x = true};
    case ExifOrientation::Rotate180:
      return {.mirror_x = true, .mirror_y = true};
    case ExifOrientation::FlipVertical:
      return {.mirror_y = true};
    case ExifOrientation::Transpose:
      return {.swap = true};
    case ExifOrientation::Rotate90:
      return {.swap = true, .mirror_x = true};
    case ExifOrientation::Transverse:
      return {.swap = true, .mirror_x = true, .mirror_y = true};
    case ExifOrientation::Rotate270:
      return {.swap = true, .mirror_y = true};
  }
  return {};
}

// A clockwise quarter turn is a swap followed by a left-right mirror: the top-left pixel stays put
// in the swap, then moves to the top right. Counts wrap, so 5 acts as 1.
PixelTurn clockwise(unsigned quarter_turns) {
  static constexpr PixelTurn kTurns[4] = {
      {}, {.swap = true, .mirror_x = true}, {.mirror_x = true, .mirror_y = true}, {.swap = true, .mirror_y = true}};
  return kTurns[quarter_turns % 4];
}

// One pixel's position together with the size of the picture it lies in, since mirroring needs
// both.
struct Placed {
  std::uint32_t x, y, width, height;
};

// The swap comes first, so the mirrors use the new sides. A clockwise quarter turn takes pixel (0,
// 0) of a 2 × 3 picture to (2, 0) of a 3 × 2 one.
Placed place(PixelTurn turn, Placed p) {
  const std::uint32_t u = turn.swap ? p.y : p.x, v = turn.swap ? p.x : p.y;
  const std::uint32_t w = turn.swap ? p.height : p.width, h = turn.swap ? p.width : p.height;
  return {turn.mirror_x ? w - 1 - u : u, turn.mirror_y ? h - 1 - v : v, w, h};
}

// `first`, then `second`. A placement is known by whether it swaps the sides and where it puts
// the first pixel, so one pixel of a 2 × 3 picture is followed through both.
PixelTurn then(PixelTurn first, PixelTurn second) {
  // Unequal sides reveal a swap, and sides longer than 1 make a mirrored corner land on a nonzero
  // coordinate. Two clockwise quarter turns go from (0, 0) through (2, 0) in 3 × 2 to (1, 2) in 2
  // × 3: no swap and both mirrors, which is a half turn.
  const Placed end = place(second, place(first, {0, 0, 2, 3}));
  return {.swap = end.width != 2, .mirror_x = end.x != 0, .mirror_y = end.y != 0};
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(ByteView bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  // The explicit length 4 keeps the NUL bytes in the comparison. The forms with + are BigTIFF,
  // whose version number is 43 instead of 42.
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
      starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4))) {
    return ImageFormat::Tiff;
  }
  // Tested last because two bytes are the weakest evidence of a format.
  if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<ImageDimensions, ImageDecodeError> read_image_header(ByteView bytes,
                                                            std::optional<ImageFormat> format) {
  auto picked = pick_format(bytes, format);
  if (!picked) return fail(std::move(picked).error());
  return header_of(bytes, *picked);
}

Result<ImageDimensions> read_image_dimensions(ByteView bytes, std::optional<ImageFormat> format) {
  return read_image_dimensions(bytes, format, "Image exceeds the 80 megapixel safety limit.");
}

// Checks the size from the header alone, before any pixel memory is spent. Codec errors become
// RefusedInput records, with the codec's own text kept as the detail.
Result<ImageDimensions> read_image_dimensions(ByteView bytes, std::optional<ImageFormat> format,
                                              std::string_view over_ceiling_text) {
  auto header = read_image_header(bytes, format);
  if (!header) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         "Could not read image dimensions (file may be damaged).",
                                         std::move(header).error().text));
  }
  const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
  // An image with no pixels is refused along with one above the ceiling; a count equal to the
  // ceiling passes.
  if (pixels == 0 || pixels > kImagePixelCeiling) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         over_ceiling_text,
                                         fmt::format("dimensions {}x{}", header->width, header->height)));
  }
  return *header;
}

// Leaves the recorded orientation unapplied, so rows and sides are those of the file, unlike in
// decode_image_with_budget.
Result<DecodedImage, ImageDecodeError> decode_image_as_stored(ByteView bytes,
                                                              std::optional<ImageFormat> format) {
  auto picked = pick_format(bytes, format);
  if (!picked) return fail(std::move(picked).error());
  return decode_of(bytes, *picked);
}

Result<DecodedImage, ImageDecodeError> decode_image_with_budget(ByteView bytes,
                                                                std::optional<ImageFormat> format) {
  auto picked = pick_format(bytes, format);
  if (!picked) return fail(std::move(picked).error());
  // Taken from the encoded bytes, because the decoded buffer no longer holds the Exif data.
  // Unreadable Exif gives Upright and so does not stop the decode.
  const ExifOrientation orientation = read_recorded_orientation(bytes, *picked);
  auto decoded = decode_of(bytes, *picked);
  if (!decoded) return decoded;
  return apply_orientation(std::move(decoded).value(), orientation);
}

bool swaps_sides(ExifOrientation orientation) { return turn_upright(orientation).swap; }

// Decodes a JPEG at the strongest reduction that still covers both minimum sides, which saves
// memory and time for small targets. Other formats are decoded at full size. The minimums apply to
// the upright picture.
Result<DecodedImage, ImageDecodeError> decode_image_at_least(ByteView bytes, std::optional<ImageFormat> format,
                                                             std::uint32_t min_width, std::uint32_t min_height) {
  auto picked = pick_format(bytes, format);
  if (!picked) return fail(std::move(picked).error());
  if (*picked != ImageFormat::Jpeg) return decode_image_with_budget(bytes, *picked);
  const ExifOrientation orientation = read_recorded_orientation(bytes, ImageFormat::Jpeg);
  auto header = jpeg_header(bytes);
  if (!header) return fail(std::move(header).error());
  const bool swapped = swaps_sides(orientation);
  unsigned denominator = 1;
  // Tried from the smallest result upwards. For 4000 × 3000 and a minimum of 900 × 600, 8 gives
  // 500 × 375 and fails, while 4 gives 1000 × 750 and is taken. If none fits, the denominator
  // stays 1, so a picture smaller than the minimum is not enlarged.
  for (const unsigned d : {8U, 4U, 2U}) {
    const std::uint32_t w = (header->width + d - 1) / d, h = (header->height + d - 1) / d;
    // The header has the stored sides, so they trade places when the orientation will swap them.
    if ((swapped ? h : w) >= min_width && (swapped ? w : h) >= min_height) {
      denominator = d;
      break;
    }
  }
  auto decoded = jpeg_decode(bytes, kImageDecodeBudgetBytes, denominator);
  if (!decoded) return decoded;
  return apply_orientation(std::move(decoded).value(), orientation);
}

// Expects JPEG data and does not sniff it. Folding the orientation and the requested turn into one
// placement lets the codec write each pixel straight to its final position.
Result<DecodedImage, ImageDecodeError> decode_jpeg_turned(ByteView bytes, unsigned quarter_turns) {
  const ExifOrientation orientation = read_recorded_orientation(bytes, ImageFormat::Jpeg);
  // The orientation has to come first, since mirrors and turns do not commute: a horizontal flip
  // then a quarter turn gives a swap with both mirrors, while the reverse order gives a swap
  // alone.
  return jpeg_decode_turned(bytes, kImageDecodeBudgetBytes,
                            then(turn_upright(orientation), clockwise(quarter_turns)));
}

RgbImage flatten_to_rgb8(const DecodedImage& image) {
  RgbImage out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t count = std::size_t{image.width} * image.height;
  // Pixels already in the target layout are copied as a block.
  if (image.layout == PixelLayout::Rgb8) {
    out.pixels.assign(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(count * 3));
    return out;
  }
  // Sized up front because the callbacks below write through a raw pointer, three bytes for each
  // pixel, in order.
  out.pixels.resize(count * 3);
  std::uint8_t* dst = out.pixels.data();
  if (has_alpha(image.layout)) {
    // Grey 100 with alpha 128 gives (12800 + 32385) / 255 = 177. Alpha 0 gives pure white, and
    // alpha 255 leaves the colour unchanged.
    for_each_rgba8(image, [&dst](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
      // over white: (c·a + 255·(255−a)) / 255, truncated
      const unsigned paper = 255U * (255U - a);
      *dst++ = static_cast<std::uint8_t>((r * unsigned{a} + paper) / 255U);
      *dst++ = static_cast<std::uint8_t>((g * unsigned{a} + paper) / 255U);
      *dst++ = static_cast<std::uint8_t>((b * unsigned{a} + paper) / 255U);
    });
  } else {
    // Grey layouts arrive with their value in all three channels, and 16-bit or float samples are
    // already reduced to 8 bits. The unnamed alpha is 255 for these layouts.
    for_each_rgba8(image, [&dst](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
      *dst++ = r;
      *dst++ = g;
      *dst++ = b;
    });
  }
  return out;
}

}  // namespace tolv
