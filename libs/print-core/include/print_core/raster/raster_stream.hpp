// PWG Raster ("image/pwg-raster") and URF ("image/urf") page streams built in memory from
// rendered pages, for printers that take neither PDF nor JPEG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "print_core/raster/duplex_mode.hpp"
#include "print_core/raster/raster_page.hpp"

namespace tolv {

inline constexpr std::size_t kPwgPageHeaderBytes = 1796;
inline constexpr std::size_t kUrfPageHeaderBytes = 32;

// "RaS2", then a page header and the compressed rows of every valid page.
std::vector<std::uint8_t> encode_pwg_raster(std::span<const RasterPage> pages, DuplexMode duplex);

// "UNIRAST\0", the count of valid pages, then a header and compressed rows per valid page.
std::vector<std::uint8_t> encode_urf(std::span<const RasterPage> pages, DuplexMode duplex);

// The same streams written into `out`, whose old contents they replace. Its memory is
// reused: a caller that encodes page after page into one vector does not have every page's
// bytes mapped and faulted in afresh.
void encode_pwg_raster(std::span<const RasterPage> pages, DuplexMode duplex, std::vector<std::uint8_t>& out);
void encode_urf(std::span<const RasterPage> pages, DuplexMode duplex, std::vector<std::uint8_t>& out);

}  // namespace tolv
