// One rendered page handed to the raster stream encoders (PWG Raster, URF).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tolv {

struct RasterPage {
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding; 1 byte (grey) or 3 (RGB)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t resolution_dpi = 0;  // the same in both directions
  bool gray = false;
};

inline std::uint32_t raster_bytes_per_pixel(const RasterPage& page) { return page.gray ? 1 : 3; }

// The page's pixel byte count when the page can be encoded: non-zero size and resolution,
// no 64-bit overflow, enough pixel bytes. Pages without one are left out of a stream.
std::optional<std::uint64_t> valid_raster_page_bytes(const RasterPage& page);

}  // namespace tolv
