#include "print_core/raster/raster_compress.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "print_core/raster/raster_page.hpp"
#include "raster/raster_buffer.hpp"

namespace tolv {
namespace raster_detail {
namespace {

constexpr std::uint32_t kMaxRun = 128;
constexpr std::uint32_t kMaxRowRepeat = 255;
constexpr std::size_t kCopySlack = 64;  // a literal copy may write this far past its end
constexpr std::uint32_t kMaskBits = 64;

// The row work is inlined whole into each of the builds compress_page picks from, so that
// each is compiled for its own instruction set.
#define TOLV_ROW_WORK [[gnu::always_inline]] inline

// Sixteen bytes compared at once with the compiler's vector types (SSE2, NEON or plain
// code, whatever the target has), read as two 64-bit lanes of bytes 0-7 and 8-15.
using ByteVector = std::uint8_t __attribute__((vector_size(16)));
using LaneVector = std::uint64_t __attribute__((vector_size(16)));

inline ByteVector load16(const std::uint8_t* p) {
  ByteVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Byte j of the result is 0xFF where p[j] equals p[j + 1] (grey neighbours).
inline LaneVector grey_equal_at(const std::uint8_t* p) { return (LaneVector)(load16(p) == load16(p + 1)); }

// Byte j of the result is 0xFF where the three bytes from p[j] equal the three after them:
// at a pixel's first byte, that the pixel equals its right-hand neighbour.
inline LaneVector rgb_equal_at(const std::uint8_t* p) {
  return (LaneVector)((load16(p) == load16(p + 3)) & (load16(p + 1) == load16(p + 4)) &
                      (load16(p + 2) == load16(p + 5)));
}

// Bit j set where p[j] equals p[j + 1], for sixteen bytes.
#if defined(__SSE2__)
inline std::uint64_t grey_equal_bits(const std::uint8_t* p) {
  using CharVector = char __attribute__((vector_size(16)));
  return static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128((CharVector)grey_equal_at(p)));
}
#else
// The eight byte flags of a lane (0xFF or 0) as eight bits, byte k to bit k: one multiply
// adds each byte's low bit into the top byte at its own place, without carries.
inline std::uint64_t lane_bits(std::uint64_t lane) {
  return ((lane & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
}

inline std::uint64_t grey_equal_bits(const std::uint8_t* p) {
  const LaneVector equal = grey_equal_at(p);
  return lane_bits(equal[0]) | (lane_bits(equal[1]) << 8);
}
#endif

// The flags of RGB pixels in 24 bytes (eight pixels, three lanes) as eight bits. A pixel
// starts at bytes 0, 3, 6 of the first lane, 1, 4, 7 of the second and 2, 5 of the third;
// each multiply moves just those bytes' low bits next to each other in the top byte.
inline std::uint64_t rgb_lane_bits(std::uint64_t first, std::uint64_t second, std::uint64_t third) {
  const std::uint64_t a = ((first & 0x0001000001000001ULL) * ((1ULL << 56) | (1ULL << 33) | (1ULL << 10))) >> 56;
  const std::uint64_t b = ((second & 0x0100000100000100ULL) * ((1ULL << 48) | (1ULL << 25) | (1ULL << 2))) >> 56;
  const std::uint64_t c = ((third & 0x0000010000010000ULL) * ((1ULL << 40) | (1ULL << 17))) >> 56;
  return a | (b << 3) | (c << 6);
}

inline std::uint32_t count_bits(std::uint64_t x) {  // without relying on a popcount instruction
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::uint32_t>((x * 0x0101010101010101ULL) >> 56);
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

// Words the pair mask of a row takes: a bit for each pixel but the last, and a zero bit
// after them.
inline std::size_t pair_mask_words(std::uint32_t width) { return (std::size_t{width} - 1) / kMaskBits + 1; }

// The row's pair mask: bit c is set when pixel c equals pixel c + 1, so that the runs of
// equal pixels are the stretches of set bits. The pixels are compared once, sixteen bytes
// at a time and without a branch.
template <std::uint32_t BPP>
TOLV_ROW_WORK void pair_mask(const std::uint8_t* row, std::uint32_t width, std::uint32_t bpp, std::uint64_t* mask) {
  std::uint32_t c = 0;
  std::uint64_t* word = mask;
  if constexpr (BPP == 1 && std::endian::native == std::endian::little) {
    for (; c + kMaskBits + 1 <= width; c += kMaskBits) {  // reads bytes c to c + 64
      std::uint64_t bits = 0;
      for (unsigned k = 0; k < 4; ++k) bits |= grey_equal_bits(row + c + 16 * k) << (16 * k);
      *word++ = bits;
    }
  } else if constexpr (BPP == 3 && std::endian::native == std::endian::little) {
    for (; c + kMaskBits + 2 <= width; c += kMaskBits) {  // reads bytes to 3c + 196, inside pixel c + 65
      const std::uint8_t* p = row + std::size_t{c} * 3;
      std::uint64_t bits = 0;
      for (unsigned k = 0; k < 4; ++k) {  // 48 bytes, 16 pixels a step
        const LaneVector x = rgb_equal_at(p + 48 * k), y = rgb_equal_at(p + 48 * k + 16),
                         z = rgb_equal_at(p + 48 * k + 32);
        bits |= (rgb_lane_bits(x[0], x[1], y[0]) | (rgb_lane_bits(y[1], z[0], z[1]) << 8)) << (16 * k);
      }
      *word++ = bits;
    }
  }
  std::uint64_t bits = 0;
  unsigned k = 0;
  for (; c + 1 < width; ++c, ++k) {
    if (k == kMaskBits) {
      *word++ = bits;
      bits = 0;
      k = 0;
    }
    const std::uint8_t* p = row + std::size_t{c} * bpp;
    bits |= std::uint64_t{pixel_equal<BPP>(p, p + bpp, bpp)} << k;
  }
  *word = bits;
}

inline std::uint32_t lowest_bit(std::uint64_t bits) { return static_cast<std::uint32_t>(__builtin_ctzll(bits)); }

// Where the runs of equal pixels in a row start: where a set bit of the pair mask follows a
// clear one. Positions are written four at a time whether the word has that many or not
// (the list has room for it), so the branches depend on how many runs a word has in fours,
// not one by one.
TOLV_ROW_WORK std::uint32_t find_run_starts(const std::uint64_t* mask, std::uint32_t width, std::uint32_t* starts) {
  constexpr std::uint64_t kTopBit = 1ULL << (kMaskBits - 1);
  std::uint32_t found = 0;
  std::uint64_t carry = 0;  // the last bit of the word before: a run is open
  const std::uint32_t words = (width - 1) / kMaskBits + 1;
  for (std::uint32_t w = 0; w < words; ++w) {
    const std::uint64_t bits = mask[w];
    std::uint64_t first = bits & ~((bits << 1) | carry);
    carry = bits >> (kMaskBits - 1);
    const std::uint32_t started = count_bits(first);
    const std::uint32_t base = w * kMaskBits;
    std::uint32_t* s = starts + found;
    // The top bit keeps the count of trailing zeros defined once a word runs out of starts.
    for (std::uint32_t k = 0; k < started; k += 4) {
#pragma GCC unroll 4
      for (unsigned j = 0; j < 4; ++j) {
        s[k + j] = base + lowest_bit(first | kTopBit);
        first &= first - 1;
      }
    }
    found += started;
  }
  return found;
}

// The pairs of equal neighbours from pixel `start` on (the run's length less one), read from
// the eight mask bytes that hold bit `start`: at most kWindowPairs, which stands for "this
// many or more". The mask has a zero word after its last, so the read stays inside it.
constexpr std::uint32_t kWindowPairs = 56;
TOLV_ROW_WORK std::uint32_t window_pairs(const std::uint64_t* mask, std::uint32_t start) {
  std::uint64_t window;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&window, reinterpret_cast<const std::uint8_t*>(mask) + start / 8, sizeof window);
    window >>= start % 8;
  } else {
    const std::uint32_t w = start / kMaskBits, shift = start % kMaskBits;
    window = (mask[w] >> shift) | ((mask[w + 1] << 1) << (kMaskBits - 1 - shift));
  }
  return lowest_bit(~window | (1ULL << kWindowPairs));
}

// The last pixel of the run from `start`: the first clear bit at or after it. The row's
// last pixel has a clear bit, so the search ends inside the mask.
TOLV_ROW_WORK std::uint32_t run_end(const std::uint64_t* mask, std::uint32_t start) {
  std::uint32_t w = start / kMaskBits;
  std::uint64_t clear = ~mask[w] & (~0ULL << (start % kMaskBits));
  while (clear == 0) clear = ~mask[++w];
  return w * kMaskBits + lowest_bit(clear);
}

// Literal runs: pixels [from, to) in pieces of at most 128.
template <std::uint32_t BPP>
TOLV_ROW_WORK std::uint8_t* put_literals(const std::uint8_t* row, std::uint32_t from, std::uint32_t to, std::uint32_t bpp,
                           std::uint8_t* dst) {
  while (from < to) {
    const std::uint32_t n = std::min(to - from, kMaxRun);
    *dst++ = static_cast<std::uint8_t>((257U - n) & 0xFFU);
    std::memcpy(dst, row + std::size_t{from} * bpp, std::size_t{n} * bpp);
    dst += std::size_t{n} * bpp;
    from += n;
  }
  return dst;
}

// Encodes one row of `width` pixels at `dst` and returns the end. Between two runs of equal
// pixels lies one literal run (maybe empty). A literal of a few pixels moves as fixed
// 16-byte blocks, written whether it is empty or not and kept only when it is not, so the
// usual case takes no branch that depends on the pixels. The caller has reserved
// width × (bpp + 1) + kCopySlack bytes; `page_end` bounds reading ahead.
template <std::uint32_t BPP>
TOLV_ROW_WORK std::uint8_t* encode_row(const std::uint8_t* row, std::uint32_t width, std::uint32_t runtime_bpp,
                         const std::uint64_t* mask, const std::uint32_t* starts, std::uint32_t runs,
                         std::uint8_t* dst, const std::uint8_t* page_end) {
  const std::uint32_t bpp = BPP != 0 ? BPP : runtime_bpp;
  constexpr std::size_t kBlock = 16, kFastBytes = 3 * kBlock;
  // The fast path takes runs shorter than kFastLimit after literals shorter than
  // kFastLimit >> kLiteralShift, powers of two so that one comparison tests both. Its literal
  // fits the blocks; in grey the blocks also hold the run's pixel where the run's header
  // leaves it (one byte on, as the pixel after the run's first equals it), as they reach
  // the run's second pixel.
  constexpr std::uint32_t kFastLimit = BPP != 0 ? 32 : 1;
  constexpr std::uint32_t kLiteralShift = BPP == 3 ? 1 : 0;
  constexpr std::uint32_t kFastLiteral = kFastLimit >> kLiteralShift;
  static_assert(BPP != 1 || kFastLiteral + 1 <= kFastBytes);
  static_assert(BPP == 1 || (kFastLiteral - 1) * BPP <= kFastBytes);
  static_assert(kFastLimit <= kWindowPairs && kFastBytes < kCopySlack);
  // The fast path reads the blocks from any pixel of the row; near the page's end only when
  // the page goes on far enough.
  const bool room = page_end - (row + std::size_t{width} * bpp) >= static_cast<std::ptrdiff_t>(kFastBytes);
  const std::uint32_t limit = room ? kFastLimit : 0;
  std::uint32_t next = 0;  // the first pixel not yet written
  for (std::uint32_t k = 0; k < runs; ++k) {
    const std::uint32_t first = starts[k], pairs = window_pairs(mask, first);
    const std::uint32_t literal = first - next;
    if (((std::uint64_t{literal} << kLiteralShift) | pairs) < limit) [[likely]] {
      const std::uint8_t* from = row + std::size_t{next} * bpp;
      dst[0] = static_cast<std::uint8_t>((257U - literal) & 0xFFU);
      for (std::size_t b = 0; b < kFastBytes; b += kBlock) std::memcpy(dst + 1 + b, from + b, kBlock);
      // Kept only when not empty, by arithmetic rather than a branch.
      dst += std::size_t{literal} * bpp + std::size_t{literal != 0};
      dst[0] = static_cast<std::uint8_t>(pairs);
      if constexpr (BPP != 1) std::memcpy(dst + 1, row + std::size_t{first} * bpp, bpp);
      dst += 1 + bpp;
      next = first + pairs + 1;
      continue;
    }
    const std::uint32_t last = pairs < kWindowPairs ? first + pairs : run_end(mask, first);
    const std::uint32_t repeat = last - first + 1;
    dst = put_literals<BPP>(row, next, first, bpp, dst);
    // A run longer than 128 goes out in pieces of 128; a single pixel left over is not a
    // run (it differs from its right-hand neighbour) and starts the next literal.
    std::uint32_t left = repeat;
    while (left > 1) {
      const std::uint32_t n = std::min(left, kMaxRun);
      *dst = static_cast<std::uint8_t>(n - 1);
      std::memcpy(dst + 1, row + std::size_t{first} * bpp, bpp);
      dst += 1 + bpp;
      left -= n;
    }
    next = last + 1 - left;
  }
  return put_literals<BPP>(row, next, width, bpp, dst);
}

template <std::uint32_t BPP>
TOLV_ROW_WORK void compress_rows(RasterBuffer& out, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                   std::uint32_t bpp, std::size_t row_bytes) {
  const std::size_t worst_row = 1 + std::size_t{width} * (std::size_t{bpp} + 1) + kCopySlack;
  const std::uint8_t* page_end = pixels + row_bytes * height;
  std::vector<std::uint64_t> mask(pair_mask_words(width) + 1);  // the last word stays zero
  std::vector<std::uint32_t> starts(width / 2 + kMaskBits);
  std::uint32_t y = 0;
  while (y < height) {
    const std::uint8_t* row = pixels + y * row_bytes;
    std::uint32_t repeats = 0;
    while (repeats < kMaxRowRepeat && y + 1 + repeats < height &&
           std::memcmp(row, row + (std::size_t{repeats} + 1) * row_bytes, row_bytes) == 0) {
      ++repeats;
    }
    pair_mask<BPP>(row, width, bpp, mask.data());
    std::uint8_t* start = out.reserve_tail(worst_row);
    start[0] = static_cast<std::uint8_t>(repeats);
    const std::uint32_t runs = find_run_starts(mask.data(), width, starts.data());
    std::uint8_t* end = encode_row<BPP>(row, width, bpp, mask.data(), starts.data(), runs, start + 1, page_end);
    out.commit(static_cast<std::size_t>(end - start));
    y += repeats + 1;
  }
}

TOLV_ROW_WORK void compress_any(RasterBuffer& out, const std::uint8_t* pixels, std::uint32_t width,
                                std::uint32_t height, std::uint32_t bytes_per_pixel, std::size_t row_bytes) {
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
}

// On x86-64 processors that have them, AVX2 and the bit instructions (a count of trailing
// zeros and a shift without the count register, a population count) take about a tenth
// off photos; any other runs the baseline build.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLV_RASTER_WIDE 1
__attribute__((target("avx2,bmi,bmi2,popcnt"))) void compress_wide(
    RasterBuffer& out, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t bytes_per_pixel, std::size_t row_bytes) {
  compress_any(out, pixels, width, height, bytes_per_pixel, row_bytes);
}

bool has_wide() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return wide;
}
#endif

std::atomic<bool> baseline_only{false};

}  // namespace

bool compress_page(RasterBuffer& out, const std::uint8_t* pixels, std::size_t pixel_bytes,
                   std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel) {
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return false;
  std::uint64_t row_bytes = 0, page_bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{bytes_per_pixel}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes, std::uint64_t{height}, &page_bytes) || pixel_bytes < page_bytes) {
    return false;
  }
#ifdef TOLV_RASTER_WIDE
  if (raster_build_in_use() == RasterBuild::Wide) {
    compress_wide(out, pixels, width, height, bytes_per_pixel, row_bytes);
    return true;
  }
#endif
  compress_any(out, pixels, width, height, bytes_per_pixel, row_bytes);
  return true;
}

std::size_t stream_bytes_bound(std::span<const RasterPage> pages, std::size_t header_bytes) {
  constexpr std::uint64_t kMaxUpFront = 256ULL << 20;
  std::uint64_t total = 16;
  for (const RasterPage& page : pages) {
    if (!valid_raster_page_bytes(page)) continue;
    // A repeat run costs no more than its pixels and a literal one byte more; every literal
    // but the last of a row is followed by a repeat of two pixels or more, or is 128 long.
    const std::uint64_t width = page.width, bpp = raster_bytes_per_pixel(page);
    const std::uint64_t row = 1 + width * bpp + width / 3 + width / kMaxRun + 2;
    const std::uint64_t last_row_room = 1 + width * (bpp + 1) + kCopySlack;
    total += std::min(row * page.height, kMaxUpFront) + last_row_room + header_bytes;
    if (total >= kMaxUpFront) return kMaxUpFront;
  }
  return static_cast<std::size_t>(total);
}

}  // namespace raster_detail

void compress_raster_lines(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> pixels,
                           std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel) {
  raster_detail::RasterBuffer buffer(out, out.size());
  raster_detail::compress_page(buffer, pixels.data(), pixels.size(), width, height, bytes_per_pixel);
  buffer.finish();
}

void use_baseline_raster_build(bool baseline) { raster_detail::baseline_only = baseline; }

RasterBuild raster_build_in_use() {
#ifdef TOLV_RASTER_WIDE
  if (raster_detail::has_wide() && !raster_detail::baseline_only.load(std::memory_order_relaxed)) {
    return RasterBuild::Wide;
  }
#endif
  return RasterBuild::Baseline;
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
