#include "print_core/raster/raster_compress.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "print_core/raster/raster_page.hpp"
#include "raster/raster_buffer.hpp"

namespace tolv {
namespace raster_detail {
namespace {

constexpr std::uint32_t kMaxRun = 128;
constexpr std::uint32_t kMaxRowRepeat = 255;
constexpr std::size_t kCopySlack = 32;  // a literal copy may write this far past its end

// Index of the first byte where a and b differ within n, or n. Eight bytes a step: pages
// are mostly long runs of one colour, and this is where the time goes on them.
inline std::size_t first_mismatch(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (const std::uint64_t diff = x ^ y; diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(__builtin_ctzll(diff)) / 8;
      } else {
        return i + static_cast<std::size_t>(__builtin_clzll(diff)) / 8;
      }
    }
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

// Pixel equality without a call or an early exit; BPP 0 means "bpp given at run time".
template <std::uint32_t BPP>
inline bool pixel_equal(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t bpp) {
  if constexpr (BPP == 1) {
    return a[0] == b[0];
  } else if constexpr (BPP == 3) {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
  } else {
    unsigned diff = 0;
    for (std::uint32_t k = 0; k < bpp; ++k) diff |= a[k] ^ b[k];
    return diff == 0;
  }
}

// The first pixel index c in [from, end) that equals pixel c + 1 (c + 1 < width), or end.
// Eight pairs are compared into a bit mask at a time, so noisy rows cost no branch a pixel.
template <std::uint32_t BPP>
inline std::uint32_t first_equal_pair(const std::uint8_t* row, std::uint32_t from, std::uint32_t end,
                                      std::uint32_t width, std::uint32_t bpp) {
  const std::uint32_t last_pair = width - 1;  // pairs (c, c + 1) exist for c < width - 1
  const std::uint32_t stop = std::min(end, last_pair);
  std::uint32_t c = from;
  if constexpr (BPP == 3 && std::endian::native == std::endian::little) {
    // One 8-byte load holds a pixel and its right-hand neighbour; reading two bytes past
    // the pair needs pixel c + 9 to exist, hence the tighter bound.
    for (; c + 9 <= stop; c += 8) {
      const std::uint8_t* p = row + std::size_t{c} * 3;
      unsigned mask = 0;
      for (unsigned k = 0; k < 8; ++k) {
        std::uint64_t x;
        std::memcpy(&x, p + k * 3, 8);
        mask |= static_cast<unsigned>(((x ^ (x >> 24)) & 0xFFFFFFU) == 0) << k;
      }
      if (mask != 0) return c + static_cast<std::uint32_t>(__builtin_ctz(mask));
    }
  }
  for (; c + 8 <= stop; c += 8) {
    const std::uint8_t* p = row + std::size_t{c} * bpp;
    unsigned mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
      mask |= static_cast<unsigned>(pixel_equal<BPP>(p + k * bpp, p + (k + 1) * bpp, bpp)) << k;
    }
    if (mask != 0) return c + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
  for (; c < stop; ++c) {
    const std::uint8_t* p = row + std::size_t{c} * bpp;
    if (pixel_equal<BPP>(p, p + bpp, bpp)) return c;
  }
  return end;
}

// Copies a literal run. Most are a few pixels long, so they move as one or two fixed
// 16-byte blocks (overshooting into room the caller reserved) instead of a library call,
// whenever reading that far stays inside the page.
inline void copy_literal(std::uint8_t* dst, const std::uint8_t* src, std::size_t n,
                         const std::uint8_t* src_end) {
  if (n <= 16 && src_end - src >= 16) {
    std::memcpy(dst, src, 16);
  } else if (n <= 32 && src_end - src >= 32) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Encodes one row of `width` pixels at `dst` and returns the end. The caller has reserved
// width × (bpp + 1) + kCopySlack bytes; `page_end` bounds reading ahead.
template <std::uint32_t BPP>
std::uint8_t* encode_row(const std::uint8_t* row, std::uint32_t width, std::uint32_t runtime_bpp,
                         std::uint8_t* dst, const std::uint8_t* page_end) {
  const std::uint32_t bpp = BPP != 0 ? BPP : runtime_bpp;
  std::uint32_t i = 0;
  while (i < width) {
    const std::uint8_t* p = row + std::size_t{i} * bpp;
    const std::uint32_t left = width - i;  // pixels from i to the row's end
    if (left >= 2 && pixel_equal<BPP>(p, p + bpp, bpp)) {
      // Repeat run: how many of the following pixels (at most 127) repeat the previous one.
      const std::uint32_t span = std::min(left, kMaxRun) - 1;
      const std::size_t equal_bytes = first_mismatch(p + bpp, p, std::size_t{span} * bpp);
      const std::uint32_t n = 1 + static_cast<std::uint32_t>(equal_bytes / bpp);
      *dst++ = static_cast<std::uint8_t>(n - 1);
      std::memcpy(dst, p, bpp);
      dst += bpp;
      i += n;
      continue;
    }
    // Literal run: up to the first pixel that starts a repeat run (it equals its right-hand
    // neighbour), at most 128 pixels.
    const std::uint32_t end = i + std::min(left, kMaxRun);
    const std::uint32_t n = first_equal_pair<BPP>(row, i + 1, end, width, bpp) - i;
    *dst++ = static_cast<std::uint8_t>((257U - n) & 0xFFU);
    copy_literal(dst, p, std::size_t{n} * bpp, page_end);
    dst += std::size_t{n} * bpp;
    i += n;
  }
  return dst;
}

template <std::uint32_t BPP>
void compress_rows(RasterBuffer& out, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bpp, std::size_t row_bytes) {
  const std::size_t worst_row = 1 + std::size_t{width} * (std::size_t{bpp} + 1) + kCopySlack;
  const std::uint8_t* page_end = pixels + row_bytes * height;
  std::uint32_t y = 0;
  while (y < height) {
    const std::uint8_t* row = pixels + y * row_bytes;
    std::uint32_t repeats = 0;
    while (repeats < kMaxRowRepeat && y + 1 + repeats < height &&
           std::memcmp(row, row + (std::size_t{repeats} + 1) * row_bytes, row_bytes) == 0) {
      ++repeats;
    }
    std::uint8_t* start = out.reserve_tail(worst_row);
    start[0] = static_cast<std::uint8_t>(repeats);
    std::uint8_t* end = encode_row<BPP>(row, width, bpp, start + 1, page_end);
    out.commit(static_cast<std::size_t>(end - start));
    y += repeats + 1;
  }
}

}  // namespace

bool compress_page(RasterBuffer& out, const std::uint8_t* pixels, std::size_t pixel_bytes,
                   std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel) {
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return false;
  std::uint64_t row_bytes = 0, page_bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{bytes_per_pixel}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes, std::uint64_t{height}, &page_bytes) || pixel_bytes < page_bytes) {
    return false;
  }
  switch (bytes_per_pixel) {
    case 1:
      compress_rows<1>(out, pixels, width, height, 1, row_bytes);
      break;
    case 3:
      compress_rows<3>(out, pixels, width, height, 3, row_bytes);
      break;
    default:
      compress_rows<0>(out, pixels, width, height, bytes_per_pixel, row_bytes);
      break;
  }
  return true;
}

std::size_t expected_stream_bytes(std::span<const RasterPage> pages, std::size_t header_bytes) {
  constexpr std::uint64_t kMaxUpFront = 256ULL << 20;
  std::uint64_t total = 16;
  for (const RasterPage& page : pages) {
    if (auto bytes = valid_raster_page_bytes(page)) total += *bytes + page.height + header_bytes;
    if (total >= kMaxUpFront) return kMaxUpFront;
  }
  return static_cast<std::size_t>(total);
}

}  // namespace raster_detail

void compress_raster_lines(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> pixels,
                           std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel) {
  raster_detail::RasterBuffer buffer;
  if (!raster_detail::compress_page(buffer, pixels.data(), pixels.size(), width, height, bytes_per_pixel))
    return;
  out.insert(out.end(), buffer.data(), buffer.data() + buffer.size());
}

std::optional<std::uint64_t> valid_raster_page_bytes(const RasterPage& page) {
  if (page.width == 0 || page.height == 0 || page.resolution_dpi == 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t{raster_bytes_per_pixel(page)}, std::uint64_t{page.width},
                             &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t{page.height}, &bytes)) {
    return std::nullopt;
  }
  if (page.pixels.size() < bytes) return std::nullopt;
  return bytes;
}

}  // namespace tolv
