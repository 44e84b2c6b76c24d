#include "print_core/document/scan_page.hpp"

#include <openssl/evp.h>

#include <cmath>

#include "print_core/document/image_encode.hpp"
#include "print_core/document/image_ops.hpp"

namespace tolv {
namespace {

constexpr int kRotatedJpegQuality = 90;
constexpr int kPreviewJpegQuality = 78;

// The blank test looks at a 96 × 128 grey copy, inside a margin of 8 columns and 10 rows.
constexpr std::uint32_t kBlankCopyWidth = 96;
constexpr std::uint32_t kBlankCopyHeight = 128;
constexpr std::uint32_t kBlankFirstRow = 10, kBlankLastRow = 117;
constexpr std::uint32_t kBlankFirstColumn = 8, kBlankLastColumn = 87;
constexpr std::uint8_t kDarkBelow = 210;
constexpr double kMaxDarkShare = 0.008;
constexpr double kMaxDeviation = 8.5;
constexpr double kMinMean = 235.0;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> rotate_scanned_page(ByteView page, std::uint16_t degrees) {
  const unsigned angle = degrees % 360U;
  if (angle == 0) return std::vector<std::uint8_t>(page.begin(), page.end());
  if (auto dims = read_image_dimensions(page, ImageFormat::Jpeg); !dims) return fail(std::move(dims).error());
  auto decoded = decode_image_with_budget(page, ImageFormat::Jpeg);
  if (!decoded) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         "Could not decode scanned page for rotation.",
                                         std::move(decoded).error().text));
  }
  DecodedImage image = std::move(decoded).value();
  if (angle % 90 == 0) image = rotate_quarter_turns(std::move(image), angle / 90);
  auto jpeg = encode_jpeg(drop_alpha_to_rgb8(image), kRotatedJpegQuality);
  if (!jpeg) {
    return fail(error_record_with_detail(ErrorKind::ConversionLimit, "Could not re-encode rotated page.",
                                         std::move(jpeg).error().text));
  }
  return std::move(jpeg).value();
}

Result<std::vector<std::uint8_t>> encode_page_as_tiff(ByteView page) {
  if (auto dims = read_image_dimensions(page, std::nullopt); !dims) {
    ErrorRecord refusal = std::move(dims).error();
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

bool is_blank_page(ByteView page) {
  if (!read_image_dimensions(page, std::nullopt)) return false;
  auto decoded = decode_image_as_stored(page, std::nullopt);
  if (!decoded) return false;
  const DecodedImage grey = to_gray8(resize_nearest(*decoded, kBlankCopyWidth, kBlankCopyHeight));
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
  const double deviation = std::sqrt(std::max(0.0, sum_squares / n - mean * mean));
  return static_cast<double>(dark) / n < kMaxDarkShare && deviation < kMaxDeviation && mean > kMinMean;
}

std::optional<std::string> make_preview_data_url(ByteView image, std::uint32_t box) {
  if (!read_image_dimensions(image, std::nullopt)) return std::nullopt;
  auto decoded = decode_image_with_budget(image, std::nullopt);
  if (!decoded) return std::nullopt;
  const ImageDimensions size = fit_into_box(decoded->width, decoded->height, box);
  const DecodedImage thumbnail = resize_thumbnail(*decoded, size.width, size.height);
  auto jpeg = encode_jpeg(drop_alpha_to_rgb8(thumbnail), kPreviewJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + base64(*jpeg);
}

}  // namespace tolv
