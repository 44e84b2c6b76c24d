/*
 * Rotates scanned pages, tests them for blankness, and makes their previews and TIFF copies. The
 * public functions take encoded bytes, while the helpers behind them work on decoded pixels, so a
 * rotation can reuse its one decode for the new page's preview and blank test. Both rotation
 * functions share one routine and differ only in whether those extra facts are gathered. Rotation
 * and TIFF export report failures as error records; the preview and the blank test answer with no
 * value or false instead.
 */
#include "print_core/document/scan_page.hpp"

#include <openssl/evp.h>

#include <cmath>

#include "print_core/document/exif_orientation.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/document/image_ops.hpp"

namespace tolv {
namespace {

// The rotated page replaces the scan itself, so it is compressed less than the preview.
constexpr int kRotatedJpegQuality = 90;
constexpr int kPreviewJpegQuality = 78;

// The blank test looks at a 96 × 128 grey copy, inside a margin of 8 columns and 10 rows.
constexpr std::uint32_t kBlankCopyWidth = 96;
constexpr std::uint32_t kBlankCopyHeight = 128;
// Both ends are included: rows 10 to 117 and columns 8 to 87 give 108 × 80 = 8640 tested pixels.
constexpr std::uint32_t kBlankFirstRow = 10, kBlankLastRow = 117;
constexpr std::uint32_t kBlankFirstColumn = 8, kBlankLastColumn = 87;
constexpr std::uint8_t kDarkBelow = 210;
constexpr double kMaxDarkShare = 0.008;
constexpr double kMaxDeviation = 8.5;
constexpr double kMinMean = 235.0;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Base64 turns each started group of 3 bytes into 4 characters, so 5 bytes need 8. The encoder
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A three-component JPEG of any decoded image, 8-bit grey and RGB read in place.
EncodedImage encode_colour_jpeg(const DecodedImage& image, int quality) {
  if (image.layout == PixelLayout::Rgb8 || image.layout == PixelLayout::Gray8) return encode_jpeg_rgb(image, quality);
  return encode_jpeg(drop_alpha_to_rgb8(image), quality);
}

// A page is blank only if it passes all three limits: few dark pixels, little variation and a
// bright average. With 8640 pixels, 69 dark ones still pass (0.00799) and 70 do not (0.0081).
bool blank_pixels(const DecodedImage& image) {
  // Shrinking first means the grey conversion handles only the small copy, whatever the scan
  // resolution.
  const DecodedImage grey = to_gray8(resize_nearest(image, kBlankCopyWidth, kBlankCopyHeight));
  std::uint64_t dark = 0, count = 0;
  double sum = 0, sum_squares = 0;
  for (std::uint32_t y = kBlankFirstRow; y <= kBlankLastRow; ++y) {
    for (std::uint32_t x = kBlankFirstColumn; x <= kBlankLastColumn; ++x) {
      const double v = grey.pixels[std::size_t{y} * kBlankCopyWidth + x];
      if (v < kDarkBelow) ++dark;
      sum += v;
      sum_squares += v * v;
      ++count;
    }
  }
  const double n = static_cast<double>(count);
  const double mean = sum / n;
  // The variance is the mean of the squares minus the square of the mean. On an even page rounding
  // can push it just below zero; the square root would then be NaN, every comparison with it
  // false, and the page would not count as blank.
  const double deviation = std::sqrt(std::max(0.0, sum_squares / n - mean * mean));
  return static_cast<double>(dark) / n < kMaxDarkShare && deviation < kMaxDeviation && mean > kMinMean;
}

std::optional<std::string> preview_of(const DecodedImage& image, ImageDimensions size) {
  const DecodedImage thumbnail = resize_thumbnail(image, size.width, size.height);
  auto jpeg = encode_colour_jpeg(thumbnail, kPreviewJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + base64(*jpeg);
}

// The rotation, and with `with_facts` the new page's size, preview and blank test from the
// turned pixels, so the page is decoded once for all three.
Result<RotatedScannedPage> rotate_page(ByteView page, std::uint16_t degrees, std::uint32_t preview_box,
                                       bool with_facts) {
  // Full turns drop out, so 450 is handled as 90 and 360 as no rotation.
  const unsigned angle = degrees % 360U;
  RotatedScannedPage rotated;
  // An unturned page keeps its exact bytes and loses no quality to another encoding. No pixels are
  // at hand on this path, so the preview and the blank test each decode the page themselves.
  if (angle == 0) {
    rotated.jpeg.assign(page.begin(), page.end());
    if (with_facts) {
      if (auto header = read_image_header(page, sniff_image_format(page))) {
        rotated.width = header->width;
        rotated.height = header->height;
      }
      rotated.preview_data_url = make_preview_data_url(page, preview_box);
      rotated.blank = is_blank_page(page);
    }
    return rotated;
  }
  // The dimensions are checked from the bytes first, so a page refused for its size never reaches
  // the decoder.
  if (auto dims = read_image_dimensions(page, ImageFormat::Jpeg); !dims) return fail(std::move(dims).error());
  // The angle is passed as quarter turns, so 270 becomes 3. An angle that is not a multiple of 90
  // passes 0.
  auto decoded = decode_jpeg_turned(page, angle % 90 == 0 ? angle / 90 : 0);
  if (!decoded) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         "Could not decode scanned page for rotation.",
                                         std::move(decoded).error().text));
  }
  const DecodedImage& image = *decoded;
  auto jpeg = encode_colour_jpeg(image, kRotatedJpegQuality);
  if (!jpeg) {
    return fail(error_record_with_detail(ErrorKind::ConversionLimit, "Could not re-encode rotated page.",
                                         std::move(jpeg).error().text));
  }
  rotated.jpeg = std::move(jpeg).value();
  if (with_facts) {
    // Taken after the turn, so a quarter turn has already exchanged width and height.
    rotated.width = image.width;
    rotated.height = image.height;
    rotated.preview_data_url = preview_of(image, fit_into_box(image.width, image.height, preview_box));
    rotated.blank = blank_pixels(image);
  }
  return rotated;
}

}  // namespace

Result<RotatedScannedPage> rotate_scanned_page_with_preview(ByteView page, std::uint16_t degrees,
                                                            std::uint32_t preview_box) {
  return rotate_page(page, degrees, preview_box, true);
}

Result<std::vector<std::uint8_t>> rotate_scanned_page(ByteView page, std::uint16_t degrees) {
  // The box of 0 is never used, because the facts are switched off.
  auto rotated = rotate_page(page, degrees, 0, false);
  if (!rotated) return fail(std::move(rotated).error());
  return std::move(rotated->jpeg);
}

Result<std::vector<std::uint8_t>> encode_page_as_tiff(ByteView page) {
  if (auto dims = read_image_dimensions(page, std::nullopt); !dims) {
    ErrorRecord refusal = std::move(dims).error();
    // Only the kind changes, so that every failure of this export is a transfer error; the rest of
    // the record is kept.
    refusal.kind = ErrorKind::ScanTransfer;
    return fail(std::move(refusal));
  }
  auto decoded = decode_image_as_stored(page, std::nullopt);
  if (!decoded) {
    return fail(error_record_with_detail_stop(ErrorKind::ScanTransfer,
                                              "Could not decode scanned page for TIFF export.",
                                              std::move(decoded).error().text));
  }
  auto tiff = encode_tiff(*decoded);
  if (!tiff) {
    return fail(error_record_with_detail_stop(
        ErrorKind::ScanTransfer, "Could not encode scanned page as TIFF.", std::move(tiff).error().text));
  }
  return std::move(tiff).value();
}

// A page that cannot be measured or decoded is reported as not blank, so a damaged scan is not
// mistaken for an empty sheet.
bool is_blank_page(ByteView page) {
  if (!read_image_dimensions(page, std::nullopt)) return false;
  auto decoded = decode_image_as_stored(page, std::nullopt);
  if (!decoded) return false;
  return blank_pixels(*decoded);
}

std::optional<std::string> make_preview_data_url(ByteView image, std::uint32_t box) {
  auto stored = read_image_dimensions(image, std::nullopt);
  if (!stored) return std::nullopt;
  // A JPEG is decoded at the smallest codec scale that still covers the preview.
  const auto format = sniff_image_format(image);
  // An orientation that swaps the sides means the box must fit the page as it is viewed: a stored
  // 3000 × 2000 image is fitted as 2000 × 3000. With an unknown format no swap is assumed.
  const bool swapped = format && swaps_sides(read_recorded_orientation(image, *format));
  const ImageDimensions size =
      swapped ? fit_into_box(stored->height, stored->width, box) : fit_into_box(stored->width, stored->height, box);
  auto decoded = decode_image_at_least(image, std::nullopt, size.width, size.height);
  if (!decoded) return std::nullopt;
  return preview_of(*decoded, size);
}

}  // namespace tolv
