// Writes pages with libcups's own raster writer, the reference the encoders must match byte
// for byte.
#pragma once

#include <cups/raster.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "print_core/raster/duplex_mode.hpp"
#include "print_core/raster/raster_page.hpp"

namespace tolv::raster_test {

// The stream cupsRasterWritePixels makes of `pages` (all assumed valid) in one run of the
// writer: PWG Raster, or URF (libcups's Apple raster mode) when `urf` is true. Empty when
// libcups fails.
inline std::vector<std::uint8_t> write_once_with_cups(std::span<const RasterPage> pages, DuplexMode duplex,
                                                      bool urf) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return bytes;
  const int fd = fileno(file);
  cups_raster_t* raster = cupsRasterOpen(fd, urf ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  bool ok = raster != nullptr;
  for (const RasterPage& page : pages) {
    if (!ok) break;
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.MediaClass, "PwgRaster");
    h.Duplex = duplex != DuplexMode::OneSided ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = duplex == DuplexMode::TwoSidedShortEdge ? CUPS_TRUE : CUPS_FALSE;
    h.HWResolution[0] = h.HWResolution[1] = page.resolution_dpi;
    h.PageSize[0] = static_cast<unsigned>(std::uint64_t{page.width} * 72 / page.resolution_dpi);
    h.PageSize[1] = static_cast<unsigned>(std::uint64_t{page.height} * 72 / page.resolution_dpi);
    h.cupsWidth = page.width;
    h.cupsHeight = page.height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = page.gray ? 8 : 24;
    h.cupsBytesPerLine = page.width * raster_bytes_per_pixel(page);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = page.gray ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    h.cupsNumColors = page.gray ? 1 : 3;
    h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = urf ? static_cast<unsigned>(pages.size()) : 0;
    h.cupsInteger[CUPS_RASTER_PWG_CrossFeedTransform] = 1;
    h.cupsInteger[CUPS_RASTER_PWG_FeedTransform] = 1;
    h.cupsInteger[CUPS_RASTER_PWG_PrintQuality] = urf ? 4 : 0;
    const std::size_t page_bytes = std::size_t{h.cupsBytesPerLine} * page.height;
    ok = cupsRasterWriteHeader2(raster, &h) != 0 &&
         cupsRasterWritePixels(raster, const_cast<unsigned char*>(page.pixels.data()),
                               static_cast<unsigned>(page_bytes)) == page_bytes;
  }
  if (raster != nullptr) cupsRasterClose(raster);
  if (ok) {
    std::fflush(file);
    bytes.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    lseek(fd, 0, SEEK_SET);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t got = read(fd, bytes.data() + at, bytes.size() - at);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    if (at != bytes.size()) bytes.clear();
  }
  std::fclose(file);
  return bytes;
}

// As above, but PWG pages are written one stream each and joined under one "RaS2": libcups
// fills AlternatePrimary with 0xFFFFFF where our header keeps the field zero, so that field
// is zeroed in each page header. Every other byte is libcups's own.
inline std::vector<std::uint8_t> write_with_cups(std::span<const RasterPage> pages, DuplexMode duplex,
                                                 bool urf) {
  if (urf) return write_once_with_cups(pages, duplex, true);
  constexpr std::size_t kSyncBytes = 4, kAlternatePrimary = 480;
  std::vector<std::uint8_t> bytes = {'R', 'a', 'S', '2'};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<std::uint8_t> page = write_once_with_cups(pages.subspan(i, 1), duplex, false);
    if (page.size() < kSyncBytes + kAlternatePrimary + 4) return {};
    std::memset(page.data() + kSyncBytes + kAlternatePrimary, 0, 4);
    bytes.insert(bytes.end(), page.begin() + kSyncBytes, page.end());
  }
  return bytes;
}

}  // namespace tolv::raster_test
