/*
 * Shrinks a scanned document by re-encoding its page images as JPEG, at 144 dpi when the scan is
 * finer than that. It is all or nothing: each page is measured, decoded, reduced if needed and
 * encoded, and the first failure returns the original pages with a note saying why. The originals
 * also stay if the new pages are not smaller in total. The returned dpi belongs to the returned
 * pages, so callers should use it in place of the one they passed in.
 */
#include "print_core/document/pdf_optimiser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print_core/document/exif_orientation.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_core/document/image_encode.hpp"
#include "print_core/document/image_ops.hpp"

namespace tolv {
namespace {

constexpr std::uint32_t kMinDpi = 72;
constexpr std::uint32_t kMaxDpi = 1200;
constexpr std::uint32_t kTargetDpi = 144;
constexpr int kJpegQuality = 76;

constexpr std::string_view kEmptyScan = "Skipped compression on empty scan.";
constexpr std::string_view kOverBudget = "Kept original scan pages (exceeded safe image decode budget).";
constexpr std::string_view kNoDecode = "Kept original scan pages (could not re-encode page image).";
constexpr std::string_view kNoEncode = "Kept original scan pages (image encoder returned empty output).";
constexpr std::string_view kAlreadyCompact = "Built-in Tolv optimizer kept original scan (already compact).";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first detects the overflow without causing it; the test for zero protects that
  // division.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t kb_rounded_up(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

// Rounds to the nearest pixel but never below 1. At 300 dpi the scale is 144/300 = 0.48, so 2550
// pixels become 1224.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  return static_cast<std::uint32_t>(std::max(std::round(side * scale), 1.0));
}

EncodedImage encode_page(const DecodedImage& image) {
  if (image.layout == PixelLayout::Gray8) return encode_jpeg_gray(image, kJpegQuality);
  // Gray with alpha is excluded here and falls through to the last line, where flattening removes
  // the transparency that JPEG cannot store.
  if (is_gray(image.layout) && !has_alpha(image.layout))
    return encode_jpeg_gray(to_gray8(image), kJpegQuality);
  if (image.layout == PixelLayout::Rgb8) return encode_jpeg_rgb(image, kJpegQuality);
  return encode_jpeg(flatten_to_rgb8(image), kJpegQuality);
}

}  // namespace

OptimizedPages optimize_scan_pdf_images(const std::vector<std::string>& pages, std::uint32_t resolution_dpi) {
  const std::uint32_t effective = std::clamp(resolution_dpi, kMinDpi, kMaxDpi);
  // Taking the smaller value means a scan is never enlarged: 100 dpi stays 100 with scale 1, while
  // 2400 is clamped to 1200 and scaled by 0.12.
  const std::uint32_t target = std::min(effective, kTargetDpi);
  const double scale = static_cast<double>(target) / static_cast<double>(effective);
  const bool scale_down = resolution_dpi > kTargetDpi;
  const auto keep = [&](std::string_view note) {
    return OptimizedPages{pages, effective, std::string(note)};
  };

  std::uint64_t input_total = 0;
  for (const auto& page : pages) input_total = saturating_add(input_total, page.size());
  // Also guarantees that input_total is not zero when the saving is divided by it below.
  if (pages.empty() || input_total == 0) return keep(kEmptyScan);

  std::vector<std::string> encoded;
  encoded.reserve(pages.size());
  std::uint64_t new_total = 0;
  bool every_page_scaled = true;
  for (const auto& page : pages) {
    const ByteView bytes = byte_view(page);
    auto stored = read_image_dimensions(bytes, std::nullopt);
    if (!stored) return keep(kOverBudget);
    // The target size follows from the upright picture; a JPEG is decoded at the codec scale
    // nearest above it, so the triangle filter only covers what remains.
    ImageDimensions upright = *stored;
    // A recorded quarter turn exchanges the sides, so a picture stored as 3000x2000 is measured as
    // 2000x3000. Without the swap the target would have the wrong proportions.
    if (const auto format = sniff_image_format(bytes); format && swaps_sides(read_recorded_orientation(bytes, *format))) {
      std::swap(upright.width, upright.height);
    }
    const std::uint32_t width = scale_down ? scaled_side(upright.width, scale) : upright.width;
    const std::uint32_t height = scale_down ? scaled_side(upright.height, scale) : upright.height;
    const bool shrinks = width < upright.width || height < upright.height;
    auto decoded = shrinks ? decode_image_at_least(bytes, std::nullopt, width, height)
                           : decode_image_with_budget(bytes, std::nullopt);
    if (!decoded) return keep(kNoDecode);
    DecodedImage image = std::move(decoded).value();
    // A page can be too small to shrink: a 1x1 image stays 1x1 at any scale. One such page means
    // the lower dpi does not hold for the whole document.
    if (scale_down && !shrinks) every_page_scaled = false;
    // The decoder may return more pixels than asked for, so the exact size is made here.
    if (shrinks && (image.width != width || image.height != height)) image = resize_triangle(image, width, height);
    auto jpeg = encode_page(image);
    if (!jpeg || jpeg->empty()) return keep(kNoEncode);
    new_total = saturating_add(new_total, jpeg->size());
    // Once the new pages are no smaller in total, the rest need not be decoded.
    if (new_total >= input_total) return keep(kAlreadyCompact);
    encoded.emplace_back(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  }
  if (new_total == 0 || new_total >= input_total) return keep(kAlreadyCompact);

  // Integer division rounds the percentage down: from 3000 to 1000 bytes is reported as 66%
  // smaller.
  const std::uint64_t saving = saturating_mul(input_total - new_total, 100) / input_total;
  // The lower dpi is reported only if every page was reduced; otherwise the clamped input value
  // stands.
  return OptimizedPages{
      std::move(encoded), scale_down && every_page_scaled ? target : effective,
      fmt::format("Built-in Tolv optimizer reduced PDF images from {} KB to {} KB ({}% smaller).",
                  kb_rounded_up(input_total), kb_rounded_up(new_total), saving)};
}

}  // namespace tolv
