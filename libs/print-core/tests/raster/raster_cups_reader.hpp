// Reads a raster stream back with libcups's own reader, the way a printer's filter would.
#pragma once

#include <cups/raster.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tolv::raster_test {

struct ReadPage {
  cups_page_header2_t header{};
  std::vector<std::uint8_t> pixels;
};

// Every page cupsRasterReadHeader2 finds, with its pixels; `ok` false when a page's pixels
// could not be read in full.
inline std::vector<ReadPage> read_with_cups(const std::vector<std::uint8_t>& stream, bool& ok) {
  ok = true;
  std::vector<ReadPage> pages;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ok = false;
    return pages;
  }
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fflush(file);
  const int fd = fileno(file);
  lseek(fd, 0, SEEK_SET);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) {
    ok = false;
  } else {
    ReadPage page;
    while (cupsRasterReadHeader2(raster, &page.header) != 0) {
      page.pixels.resize(std::size_t{page.header.cupsBytesPerLine} * page.header.cupsHeight);
      if (!page.pixels.empty() &&
          cupsRasterReadPixels(raster, page.pixels.data(), static_cast<unsigned>(page.pixels.size())) !=
              page.pixels.size()) {
        ok = false;
        break;
      }
      pages.push_back(page);
    }
    cupsRasterClose(raster);
  }
  std::fclose(file);
  return pages;
}

}  // namespace tolv::raster_test
