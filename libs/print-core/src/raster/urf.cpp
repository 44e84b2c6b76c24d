/*
 * Encodes raster pages as one URF byte stream: an eight-byte magic, a page count, then a
 * fixed-size header and compressed pixels for each page that passes valid_raster_page_bytes. All
 * output goes through one RasterBuffer over the caller's vector, where space is reserved, filled
 * and then committed. The overload that returns a vector only wraps the one that writes into out.
 */
#include <cstring>

#include "print_core/raster/raster_stream.hpp"
#include "raster/raster_buffer.hpp"

namespace tolv {
namespace {

using raster_detail::put_be32;

constexpr std::uint8_t kUrfQualityNormal = 4;

// The URF duplex byte: 1 one-sided, 2 short-edge (tumble), 3 long-edge binding.
std::uint8_t urf_duplex(DuplexMode duplex) {
  switch (duplex) {
    case DuplexMode::TwoSidedShortEdge:
      return 2;
    case DuplexMode::TwoSidedLongEdge:
      return 3;
    case DuplexMode::OneSided:
      break;
  }
  return 1;
}

void write_header(std::uint8_t* h, const RasterPage& page, DuplexMode duplex) {
  // Header bytes that are not set below must be zero in the stream, so the whole header is cleared
  // first.
  std::memset(h, 0, kUrfPageHeaderBytes);
  h[0] = page.gray ? 8 : 24;
  h[1] = page.gray ? 0 : 1;
  h[2] = urf_duplex(duplex);
  h[3] = kUrfQualityNormal;
  put_be32(h + 12, page.width);
  put_be32(h + 16, page.height);
  put_be32(h + 20, page.resolution_dpi);
}

}  // namespace

void encode_urf(std::span<const RasterPage> pages, DuplexMode duplex, std::vector<std::uint8_t>& out) {
  raster_detail::RasterBuffer buffer(out, 0);
  buffer.reserve(raster_detail::stream_bytes_bound(pages, kUrfPageHeaderBytes));
  buffer.append("UNIRAST", 8);  // with its terminating zero byte
  // The count stands before the pages, so it needs a pass of its own, and both loops must use the
  // same test. Three pages with one invalid give a count of 2 and two headers.
  std::uint32_t count = 0;
  for (const RasterPage& page : pages) {
    if (valid_raster_page_bytes(page)) ++count;
  }
  put_be32(buffer.reserve_tail(4), count);
  buffer.commit(4);
  for (const RasterPage& page : pages) {
    if (!valid_raster_page_bytes(page)) continue;
    write_header(buffer.reserve_tail(kUrfPageHeaderBytes), page, duplex);
    buffer.commit(kUrfPageHeaderBytes);
    raster_detail::compress_page(buffer, page.pixels.data(), page.pixels.size(), page.width, page.height,
                                 raster_bytes_per_pixel(page));
  }
  buffer.finish();
}

std::vector<std::uint8_t> encode_urf(std::span<const RasterPage> pages, DuplexMode duplex) {
  std::vector<std::uint8_t> out;
  encode_urf(pages, duplex, out);
  return out;
}

}  // namespace tolv
