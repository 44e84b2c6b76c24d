/*
 * Encodes pages as a PWG Raster stream: the sync word, then for each usable page a fixed-size
 * header followed by its compressed rows. Everything goes through one RasterBuffer over the
 * caller's vector, which must be finished at the end to drop its spare bytes.
 */
#include <cstring>
#include <string_view>

#include "print_core/raster/raster_stream.hpp"
#include "raster/raster_buffer.hpp"

namespace tolv {
namespace {

using raster_detail::put_be32;

// Byte offsets of the page header fields that are not zero (PWG 5102.4).
constexpr std::size_t kMediaClass = 0;
constexpr std::size_t kDuplex = 272;
constexpr std::size_t kResolutionCrossFeed = 276;
constexpr std::size_t kResolutionFeed = 280;
constexpr std::size_t kPageWidthPoints = 352;
constexpr std::size_t kPageHeightPoints = 356;
constexpr std::size_t kTumble = 368;
constexpr std::size_t kWidth = 372;
constexpr std::size_t kHeight = 376;
constexpr std::size_t kBitsPerColor = 384;
constexpr std::size_t kBitsPerPixel = 388;
constexpr std::size_t kBytesPerLine = 392;
constexpr std::size_t kColorSpace = 400;
constexpr std::size_t kNumColors = 420;
constexpr std::size_t kCrossFeedTransform = 456;
constexpr std::size_t kFeedTransform = 460;

constexpr std::uint32_t kColorSpaceSGray = 18;
constexpr std::uint32_t kColorSpaceSRgb = 19;

// Needs a page that encode_pwg_raster has let through: the resolution is a divisor and width times
// bytes per pixel must fit 32 bits. Clearing comes first because the buffer may hold old bytes and
// the unset fields must be zero.
void write_header(std::uint8_t* h, const RasterPage& page, DuplexMode duplex) {
  std::memset(h, 0, kPwgPageHeaderBytes);
  constexpr std::string_view kClass = "PwgRaster";
  std::memcpy(h + kMediaClass, kClass.data(), kClass.size());
  const std::uint32_t bpp = raster_bytes_per_pixel(page);
  put_be32(h + kDuplex, duplex != DuplexMode::OneSided ? 1 : 0);
  put_be32(h + kResolutionCrossFeed, page.resolution_dpi);
  put_be32(h + kResolutionFeed, page.resolution_dpi);
  // Pixels to points, rounded down: 2480 pixels at 300 dpi give 178560 / 300 = 595. The product is
  // 64-bit because a width above 59652323 would overflow 32 bits.
  put_be32(h + kPageWidthPoints,
           static_cast<std::uint32_t>(std::uint64_t{page.width} * 72 / page.resolution_dpi));
  put_be32(h + kPageHeightPoints,
           static_cast<std::uint32_t>(std::uint64_t{page.height} * 72 / page.resolution_dpi));
  put_be32(h + kTumble, duplex == DuplexMode::TwoSidedShortEdge ? 1 : 0);
  put_be32(h + kWidth, page.width);
  put_be32(h + kHeight, page.height);
  put_be32(h + kBitsPerColor, 8);
  put_be32(h + kBitsPerPixel, bpp * 8);
  put_be32(h + kBytesPerLine, page.width * bpp);
  put_be32(h + kColorSpace, page.gray ? kColorSpaceSGray : kColorSpaceSRgb);
  // Each color takes one byte, so the bytes per pixel are also the number of colors.
  put_be32(h + kNumColors, bpp);
  put_be32(h + kCrossFeedTransform, 1);
  put_be32(h + kFeedTransform, 1);
}

}  // namespace

// Overwrites out from its beginning. Unusable pages are skipped without an error, so if none is
// usable the result is just the four-byte sync word.
void encode_pwg_raster(std::span<const RasterPage> pages, DuplexMode duplex, std::vector<std::uint8_t>& out) {
  raster_detail::RasterBuffer buffer(out, 0);
  buffer.reserve(raster_detail::stream_bytes_bound(pages, kPwgPageHeaderBytes));
  buffer.append("RaS2", 4);
  for (const RasterPage& page : pages) {
    if (!valid_raster_page_bytes(page)) continue;
    const std::uint64_t row_bytes = std::uint64_t{page.width} * raster_bytes_per_pixel(page);
    if (row_bytes > UINT32_MAX) continue;  // BytesPerLine is a 32-bit field
    // The returned pointer holds only until the buffer next grows, so the header is written and
    // committed before the rows are compressed.
    write_header(buffer.reserve_tail(kPwgPageHeaderBytes), page, duplex);
    buffer.commit(kPwgPageHeaderBytes);
    raster_detail::compress_page(buffer, page.pixels.data(), page.pixels.size(), page.width, page.height,
                                 raster_bytes_per_pixel(page));
  }
  // The vector's size runs ahead of the written end; without this cut the stream would end in
  // surplus bytes.
  buffer.finish();
}

std::vector<std::uint8_t> encode_pwg_raster(std::span<const RasterPage> pages, DuplexMode duplex) {
  std::vector<std::uint8_t> out;
  encode_pwg_raster(pages, duplex, out);
  return out;
}

}  // namespace tolv
