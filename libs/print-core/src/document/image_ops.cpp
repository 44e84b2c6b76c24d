/*
 * Geometry, scaling and channel conversion for decoded images. Turns, flips and nearest scaling
 * share one tiled copy loop that asks a callback which source pixel belongs at each output
 * position. Smooth scaling of 8-bit samples uses precomputed fixed-point triangle weights, first
 * down the columns and then along the rows, while deeper samples go to stb. Thumbnails that shrink
 * both ways average boxes of source pixels instead. Layout is kept by all of these; only the last
 * two functions change it.
 */
#include "print_core/document/image_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "document/image_codecs.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace tolv {
namespace {

using image_detail::for_each_rgba8;

// Square tiles of the output, so that a quarter turn, which walks the source down its
// columns, reads lines that are still in cache.
constexpr std::uint32_t kRemapTile = 64;

// Builds a new image of out_w × out_h whose pixel (x, y) is the source pixel src(x, y).
template <std::size_t N, class Src>
void remap_fixed(const DecodedImage& in, DecodedImage& out, Src src) {
  const std::uint8_t* s = in.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::uint32_t ty = 0; ty < out.height; ty += kRemapTile) {
    // The last tile is cut at the edge: a height of 100 gives tiles of 64 and 36 rows.
    const std::uint32_t y_end = std::min(out.height, ty + kRemapTile);
    for (std::uint32_t tx = 0; tx < out.width; tx += kRemapTile) {
      const std::uint32_t x_end = std::min(out.width, tx + kRemapTile);
      for (std::uint32_t y = ty; y < y_end; ++y) {
        std::uint8_t* row = d + std::size_t{y} * out.width * N;
        for (std::uint32_t x = tx; x < x_end; ++x) {
          const auto [sx, sy] = src(x, y);
          std::memcpy(row + std::size_t{x} * N, s + (std::size_t{sy} * in.width + sx) * N, N);
        }
      }
    }
  }
}

// Allocates the output and turns the run-time pixel size into a template argument. The default
// case is the 16-byte pixel, so a layout of a new size needs its own case here.
template <class Src>
DecodedImage remap(const DecodedImage& in, std::uint32_t out_w, std::uint32_t out_h, Src src) {
  DecodedImage out;
  out.width = out_w;
  out.height = out_h;
  out.layout = in.layout;
  out.pixels.resize(std::size_t{out_w} * out_h * bytes_per_pixel(in.layout));
  switch (bytes_per_pixel(in.layout)) {
    case 1:
      remap_fixed<1>(in, out, src);
      break;
    case 2:
      remap_fixed<2>(in, out, src);
      break;
    case 3:
      remap_fixed<3>(in, out, src);
      break;
    case 4:
      remap_fixed<4>(in, out, src);
      break;
    case 6:
      remap_fixed<6>(in, out, src);
      break;
    case 8:
      remap_fixed<8>(in, out, src);
      break;
    case 12:
      remap_fixed<12>(in, out, src);
      break;
    default:
      remap_fixed<16>(in, out, src);
      break;
  }
  return out;
}

struct Pos {
  std::uint32_t x;
  std::uint32_t y;
};

// Mirrors along the main diagonal: the top-left pixel stays and width and height swap.
DecodedImage transpose(const DecodedImage& in) {
  return remap(in, in.height, in.width, [](std::uint32_t x, std::uint32_t y) { return Pos{y, x}; });
}

// Mirrors along the other diagonal, so output (0, 0) takes the bottom-right source pixel.
DecodedImage transverse(const DecodedImage& in) {
  const std::uint32_t w = in.width, h = in.height;
  return remap(in, h, w, [w, h](std::uint32_t x, std::uint32_t y) { return Pos{w - 1 - y, h - 1 - x}; });
}

// The taps of a triangle resample of one axis in 14-bit fixed point: output o reads
// count[o] source samples from first[o] with the weights from offset[o]; each output's weights
// add up to exactly kWeightOne. The triangle is widened by the shrink factor so every source
// sample counts.
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

struct Taps {
  std::vector<std::uint32_t> first, count, offset;
  std::vector<std::int32_t> weights;
};

// Computes the taps for one axis. Shrinking 4 samples to 2 gives scale 2 and support 2; output 0
// has its centre at 0.5 and reads samples 0 to 2 with raw weights 0.75, 0.75 and 0.25.
Taps triangle_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double support = std::max(scale, 1.0);
  Taps taps;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.offset.resize(out_size);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < out_size; ++o) {
    // Pixel centres lie at half positions, so the halves line up the middle of output o with
    // source indices. Without them the picture would shift.
    const double center = (o + 0.5) * scale - 0.5;
    // The first and last integers strictly inside the triangle. The tiny offset keeps rounding
    // noise from admitting a sample right at its edge, where the weight is zero.
    const auto lo = static_cast<std::int64_t>(std::floor(center - support + 1e-9)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support - 1e-9)) - 1;
    // Taps beyond the image are dropped, not repeated from the edge; dividing by the sum of the
    // remaining weights makes up for them.
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, in_size - 1);
    const std::int64_t last = std::clamp<std::int64_t>(hi, first, in_size - 1);
    double sum = 0;
    w.clear();
    for (std::int64_t i = first; i <= last; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - center) / support);
      w.push_back(v);
      sum += v;
    }
    taps.first[o] = static_cast<std::uint32_t>(first);
    // With no positive weight the nearest sample gets all of it, which also keeps the division
    // below away from zero.
    if (sum <= 0) {
      w.assign(1, 1.0);
      sum = 1;
      taps.first[o] =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center), 0, in_size - 1));
    }
    taps.count[o] = static_cast<std::uint32_t>(w.size());
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    std::int32_t given = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      const auto v = static_cast<std::int32_t>(std::lround(w[k] / sum * kWeightOne));
      taps.weights.push_back(v);
      given += v;
      if (w[k] > w[largest]) largest = k;
    }
    // In the 4 to 2 example the rounded weights are 7022, 7022 and 2341, one more than 16384. The
    // first of the largest takes the difference and becomes 7021. An exact total is what keeps a
    // flat area at its value.
    taps.weights[taps.offset[o] + largest] += kWeightOne - given;  // rounding left over
  }
  return taps;
}

// The weights are not negative and add up to kWeightOne, so a sum never leaves 0 .. 255.
inline std::uint8_t fixed_to_u8(std::int32_t v) {
  // Adding half of kWeightOne before the shift rounds to nearest. The largest sum, 255 * 16384, is
  // 4177920 and fits easily in 32 bits.
  return static_cast<std::uint8_t>((v + kWeightOne / 2) >> kWeightBits);
}

// Output row y of the column pass: a plain loop over whole rows that vectorises.
void blend_rows_u8(const std::uint8_t* in, std::uint8_t* dst, std::size_t row_samples, const Taps& taps,
                   std::uint32_t y, std::vector<std::int32_t>& acc) {
  // Restrict-qualified, so the compiler knows the byte rows do not alias the sums.
  std::int32_t* __restrict sums = acc.data();
  const std::int32_t* w = taps.weights.data() + taps.offset[y];
  const std::uint8_t* __restrict first = in + std::size_t{taps.first[y]} * row_samples;
  const std::int32_t w0 = w[0];
  // The first row assigns instead of adding, which overwrites the sums of the previous output row,
  // so acc needs no clearing. Every output has at least one tap.
  for (std::size_t i = 0; i < row_samples; ++i) sums[i] = w0 * first[i];
  for (std::uint32_t k = 1; k < taps.count[y]; ++k) {
    const std::uint8_t* __restrict row = in + (std::size_t{taps.first[y]} + k) * row_samples;
    const std::int32_t wk = w[k];
    for (std::size_t i = 0; i < row_samples; ++i) sums[i] += wk * row[i];
  }
  std::uint8_t* __restrict out = dst;
  for (std::size_t i = 0; i < row_samples; ++i) out[i] = fixed_to_u8(sums[i]);
}

// The row pass reads exactly K taps for every output (K the most any output has): outputs
// with fewer get zero weights, and near the right edge the window moves left, so the inner
// loops have a fixed length the compiler unrolls.
struct FixedTaps {
  std::uint32_t k = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int32_t> weights;  // k per output
};

// Taps of one output never reach past in_size, so after the move left they still fit in k slots.
// Widening 2 samples to 4 gives k = 2; the last output has one tap at sample 1, so its window
// starts at 0 with shift 1 and weights 0 and 16384.
FixedTaps fixed_taps(const Taps& taps, std::uint32_t in_size) {
  FixedTaps fixed;
  for (std::uint32_t c : taps.count) fixed.k = std::max(fixed.k, c);
  const std::size_t outputs = taps.first.size();
  fixed.first.resize(outputs);
  fixed.weights.assign(outputs * fixed.k, 0);
  for (std::size_t o = 0; o < outputs; ++o) {
    const std::uint32_t first = std::min(taps.first[o], in_size - fixed.k);
    const std::uint32_t shift = taps.first[o] - first;
    fixed.first[o] = first;
    for (std::uint32_t i = 0; i < taps.count[o]; ++i) {
      fixed.weights[o * fixed.k + shift + i] = taps.weights[taps.offset[o] + i];
    }
  }
  return fixed;
}

// Resamples one row with exactly K taps per output. The vector loop and the plain loop compute the
// same sums with the same rounding, so a pixel's value does not depend on which of them handled
// it.
template <std::size_t CH, std::uint32_t K>
void row_fixed(const std::uint8_t* row, std::uint8_t* dst, std::uint32_t out_w, const FixedTaps& taps,
               [[maybe_unused]] std::size_t row_bytes) {
  std::uint32_t x = 0;
#ifdef __SSE2__
  if constexpr (CH == 3 || CH == 4) {
    // Two taps at a time: their pixels' channels interleaved as 16-bit lanes, multiplied by
    // the two weights and summed pairwise into one 32-bit lane per channel (pmaddwd). Four
    // bytes are read per pixel, so outputs whose last tap ends the row take the plain loop.
    const __m128i zero = _mm_setzero_si128();
    // The rounding half is put in the accumulator at the start, matching fixed_to_u8.
    const __m128i half = _mm_set1_epi32(kWeightOne / 2);
    auto pixel = [](const std::uint8_t* q) {
      std::int32_t v;
      // memcpy reads four bytes at an address that need not be aligned for an int.
      std::memcpy(&v, q, 4);
      return _mm_cvtsi32_si128(v);
    };
    for (; x < out_w; ++x) {
      // With 3 channels, a row of 4 pixels has 12 bytes. For K = 3 a window at pixel 0 reads up to
      // byte 10, but one at pixel 1 would read up to 13 and stops the loop. Window starts never
      // decrease, so the outputs left over all belong to the plain loop. With 4 channels the last
      // read ends exactly at the row's end.
      if (std::size_t{taps.first[x] + K - 1} * CH + 4 > row_bytes) break;
      const std::uint8_t* p = row + std::size_t{taps.first[x]} * CH;
      const std::int32_t* w = taps.weights.data() + std::size_t{x} * K;
      __m128i acc = half;
      for (std::uint32_t k = 0; k < K; k += 2) {
        const __m128i a = pixel(p + k * CH);
        // With an odd K the last tap is paired with a zero pixel and a zero weight.
        const __m128i b = k + 1 < K ? pixel(p + (k + 1) * CH) : zero;
        const __m128i lanes = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
        const std::int32_t w1 = k + 1 < K ? w[k + 1] : 0;
        // The weight of the first pixel goes in the low half, matching the interleaving of a
        // before b. The largest weight, 16384, fits a signed 16-bit lane, as the multiply needs.
        const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) |
                                                                         static_cast<std::uint32_t>(w[k])));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(lanes, weights));
      }
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(_mm_srai_epi32(acc, kWeightBits), zero), zero);
      const std::int32_t packed = _mm_cvtsi128_si32(bytes);
      // Copies only CH bytes; with 3 channels the fourth lane holds a byte of the neighbouring
      // pixel and is dropped.
      std::memcpy(dst + std::size_t{x} * CH, &packed, CH);
    }
  }
#endif
  // Carries on from the x where the vector loop stopped, or does the whole row if there was none.
  for (; x < out_w; ++x) {
    const std::uint8_t* p = row + std::size_t{taps.first[x]} * CH;
    const std::int32_t* w = taps.weights.data() + std::size_t{x} * K;
    std::int32_t acc[CH] = {};
    for (std::uint32_t k = 0; k < K; ++k) {
      for (std::size_t c = 0; c < CH; ++c) acc[c] += w[k] * p[k * CH + c];
    }
    for (std::size_t c = 0; c < CH; ++c) dst[x * CH + c] = fixed_to_u8(acc[c]);
  }
}

// The row pass for any number of taps, reading the unpadded weights. Strong shrinks end up here:
// going from 100 samples to 20, an inner output has 9 taps.
template <std::size_t CH>
void row_any(const std::uint8_t* row, std::uint8_t* dst, std::uint32_t out_w, const Taps& taps) {
  for (std::uint32_t x = 0; x < out_w; ++x) {
    std::int32_t acc[CH] = {};
    const std::uint8_t* p = row + std::size_t{taps.first[x]} * CH;
    const std::int32_t* w = taps.weights.data() + taps.offset[x];
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      for (std::size_t c = 0; c < CH; ++c) acc[c] += w[k] * p[k * CH + c];
    }
    for (std::size_t c = 0; c < CH; ++c) dst[x * CH + c] = fixed_to_u8(acc[c]);
  }
}

// Each output row: the source rows under it blended into one cached row (unless the height
// stays), then resampled along the row (unless the width stays).
template <std::size_t CH>
void triangle_u8_channels(const DecodedImage& in, DecodedImage& out) {
  const std::size_t in_samples = std::size_t{in.width} * CH;
  const std::size_t out_samples = std::size_t{out.width} * CH;
  // At least one of the two must be true, otherwise nothing is written to out. resize_triangle
  // returns early for an unchanged size.
  const bool columns = out.height != in.height, rows = out.width != in.width;
  const Taps down = triangle_taps(in.height, out.height);
  const Taps across = triangle_taps(in.width, out.width);
  const FixedTaps fixed = fixed_taps(across, in.width);
  using RowFn = void (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t, const FixedTaps&, std::size_t);
  // Up to 5 taps get a loop of fixed length; a larger K leaves this null and row_any does the
  // work.
  RowFn row_fn = nullptr;
  if (fixed.k <= in.width) {
    switch (fixed.k) {
      case 1: row_fn = row_fixed<CH, 1>; break;
      case 2: row_fn = row_fixed<CH, 2>; break;
      case 3: row_fn = row_fixed<CH, 3>; break;
      case 4: row_fn = row_fixed<CH, 4>; break;
      case 5: row_fn = row_fixed<CH, 5>; break;
      default: break;
    }
  }
  std::vector<std::int32_t> acc(in_samples);
  std::vector<std::uint8_t> blended(in_samples);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * out_samples;
    const std::uint8_t* row = in.pixels.data() + std::size_t{y} * in_samples;
    if (columns) {
      // When the width stays, the column pass writes straight into the output row and the row pass
      // is skipped. Otherwise the blended row is the row pass's input and must not share memory
      // with dst.
      std::uint8_t* target = rows ? blended.data() : dst;
      blend_rows_u8(in.pixels.data(), target, in_samples, down, y, acc);
      row = target;
    }
    if (!rows) continue;
    if (row_fn != nullptr) {
      row_fn(row, dst, out.width, fixed, in_samples);
    } else {
      row_any<CH>(row, dst, out.width, across);
    }
  }
}

void triangle_u8(const DecodedImage& in, DecodedImage& out) {
  switch (channel_count(in.layout)) {
    case 1:
      return triangle_u8_channels<1>(in, out);
    case 2:
      return triangle_u8_channels<2>(in, out);
    case 3:
      return triangle_u8_channels<3>(in, out);
    default:
      return triangle_u8_channels<4>(in, out);
  }
}

// Deeper samples: stb's triangle filter, each channel on its own (no alpha weighting), edges clamped.
bool stb_triangle(const DecodedImage& in, DecodedImage& out) {
  const int channels = static_cast<int>(channel_count(in.layout));
  const auto w = static_cast<int>(in.width), h = static_cast<int>(in.height);
  const auto ow = static_cast<int>(out.width), oh = static_cast<int>(out.height);
  // stb takes its strides in bytes, also for 16-bit and float samples.
  const int in_stride = w * static_cast<int>(bytes_per_pixel(in.layout));
  const int out_stride = ow * static_cast<int>(bytes_per_pixel(in.layout));
  switch (bytes_per_sample(in.layout)) {
    case 1:
      return stbir_resize_uint8_generic(in.pixels.data(), w, h, in_stride, out.pixels.data(), ow, oh, out_stride,
                                        channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                        STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
    case 2: {
      // Samples are copied into and out of typed buffers: the pixel bytes carry no alignment.
      std::vector<std::uint16_t> src(in.pixels.size() / 2), dst(out.pixels.size() / 2);
      std::memcpy(src.data(), in.pixels.data(), src.size() * 2);
      const bool done = stbir_resize_uint16_generic(src.data(), w, h, in_stride, dst.data(), ow, oh, out_stride,
                                                    channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                                    STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
      std::memcpy(out.pixels.data(), dst.data(), dst.size() * 2);
      return done;
    }
    default: {
      std::vector<float> src(in.pixels.size() / 4), dst(out.pixels.size() / 4);
      std::memcpy(src.data(), in.pixels.data(), src.size() * 4);
      const bool done = stbir_resize_float_generic(src.data(), w, h, in_stride, dst.data(), ow, oh, out_stride,
                                                   channels, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                                   STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
      std::memcpy(out.pixels.data(), dst.data(), dst.size() * 4);
      return done;
    }
  }
}

// Box averaging for a shrink in both directions: the rows of an output row's box are summed
// column by column (a plain loop over whole rows, which vectorises), then each output pixel
// adds its box's columns and divides by the box's size.
template <class T, class Acc>
void box_average(const DecodedImage& in, DecodedImage& out) {
  const std::size_t ch = channel_count(in.layout);
  const std::size_t row_samples = std::size_t{in.width} * ch;
  // The extra entry closes the last box, so box ox spans first_column[ox] up to first_column[ox +
  // 1]. Shrinking 5 columns to 2 gives 0, 3, 5: boxes of 3 and 2 columns.
  std::vector<std::uint32_t> first_column(out.width + 1);
  for (std::uint32_t ox = 0; ox <= out.width; ++ox) {
    // The first source column x with x * out.width / in.width == ox.
    first_column[ox] = static_cast<std::uint32_t>((std::uint64_t{ox} * in.width + out.width - 1) / out.width);
  }
  std::vector<Acc> acc(row_samples);
  std::vector<T> row(row_samples);
  T* dst = reinterpret_cast<T*>(out.pixels.data());
  // Runs on across output rows, so each source row is read once and belongs to one box.
  std::uint32_t sy = 0;
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(acc.begin(), acc.end(), Acc{});
    // Row ends round down: 5 rows to 2 end at 2 and 5, giving boxes of 2 and 3 rows. The last end
    // is always in.height. The product is taken in 64 bits so it cannot wrap.
    const auto end_row = static_cast<std::uint32_t>(std::uint64_t{oy + 1} * in.height / out.height);
    const std::uint32_t rows = end_row - sy;
    for (; sy < end_row; ++sy) {
      const std::uint8_t* bytes = in.pixels.data() + std::size_t{sy} * row_samples * sizeof(T);
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        for (std::size_t i = 0; i < row_samples; ++i) acc[i] += bytes[i];
      } else {
        // Wider samples are copied into a typed row first, because the byte buffer promises no
        // alignment for T.
        std::memcpy(row.data(), bytes, row_samples * sizeof(T));
        for (std::size_t i = 0; i < row_samples; ++i) acc[i] += row[i];
      }
    }
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      const std::uint32_t x0 = first_column[ox], x1 = first_column[ox + 1];
      const auto area = static_cast<Acc>(std::uint64_t{x1 - x0} * rows);
      for (std::size_t c = 0; c < ch; ++c) {
        Acc sum{};
        for (std::uint32_t x = x0; x < x1; ++x) sum += acc[std::size_t{x} * ch + c];
        T value;
        if constexpr (std::is_floating_point_v<Acc>) {
          value = static_cast<T>(sum / area);
        } else {
          // Half the area is added so integers round to nearest: a sum of 10 over 4 pixels gives
          // 3, not 2. The float branch needs no such step.
          value = static_cast<T>((sum + area / 2) / area);
        }
        std::memcpy(
            reinterpret_cast<std::uint8_t*>(dst) + ((std::size_t{oy} * out.width + ox) * ch + c) * sizeof(T),
            &value, sizeof(T));
      }
    }
  }
}

}  // namespace

// Averages boxes when both sides shrink. If either side stays or grows, a box could be empty, so
// the triangle filter takes over. A requested side of 0 becomes 1.
DecodedImage resize_thumbnail(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width >= image.width || height >= image.height) return resize_triangle(image, width, height);
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.pixels.resize(std::size_t{width} * height * bytes_per_pixel(image.layout));
  switch (bytes_per_sample(image.layout)) {
    case 1:
      box_average<std::uint8_t, std::uint32_t>(image, out);
      break;
    case 2:
      // A 32-bit sum holds at most 65537 full-scale 16-bit samples, fewer than a 300 by 300 box
      // has, so the sum is 64 bits wide.
      box_average<std::uint16_t, std::uint64_t>(image, out);
      break;
    default:
      box_average<float, double>(image, out);
      break;
  }
  return out;
}

// Turns clockwise. For a 3x2 image one turn gives 2x3, and output (1, 0) takes source (0, 0), so
// the top-left pixel moves to the top right. Counts wrap at 4, and a multiple of 4 hands the image
// back without a remap.
DecodedImage rotate_quarter_turns(DecodedImage image, unsigned quarter_turns) {
  const std::uint32_t w = image.width, h = image.height;
  switch (quarter_turns % 4) {
    case 1:
      return remap(image, h, w, [h](std::uint32_t x, std::uint32_t y) { return Pos{y, h - 1 - x}; });
    case 2:
      return remap(image, w, h, [w, h](std::uint32_t x, std::uint32_t y) {
        return Pos{w - 1 - x, h - 1 - y};
      });
    case 3:
      return remap(image, h, w, [w](std::uint32_t x, std::uint32_t y) { return Pos{w - 1 - y, x}; });
    default:
      return image;
  }
}

DecodedImage flip_horizontal(DecodedImage image) {
  const std::uint32_t w = image.width;
  return remap(image, w, image.height, [w](std::uint32_t x, std::uint32_t y) { return Pos{w - 1 - x, y}; });
}

DecodedImage flip_vertical(DecodedImage image) {
  const std::uint32_t h = image.height;
  return remap(image, image.width, h, [h](std::uint32_t x, std::uint32_t y) { return Pos{x, h - 1 - y}; });
}

// Applies the change that makes the stored picture upright. The cases that swap width and height
// are the two diagonal mirrors and the two quarter turns. A value outside the enum leaves the
// image as it is.
DecodedImage apply_orientation(DecodedImage image, ExifOrientation orientation) {
  switch (orientation) {
    case ExifOrientation::Upright:
      return image;
    case ExifOrientation::FlipHorizontal:
      return flip_horizontal(std::move(image));
    case ExifOrientation::Rotate180:
      return rotate_quarter_turns(std::move(image), 2);
    case ExifOrientation::FlipVertical:
      return flip_vertical(std::move(image));
    case ExifOrientation::Transpose:
      return transpose(image);
    case ExifOrientation::Rotate90:
      return rotate_quarter_turns(std::move(image), 1);
    case ExifOrientation::Transverse:
      return transverse(image);
    case ExifOrientation::Rotate270:
      return rotate_quarter_turns(std::move(image), 3);
  }
  return image;
}

// Smooth scaling to an exact size, without keeping proportions. 8-bit samples take the fixed-point
// path and deeper ones go through stb.
DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // Returns a copy for an unchanged size; the 8-bit path relies on this, since it would otherwise
  // run neither pass.
  if (width == image.width && height == image.height) return image;
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.pixels.resize(std::size_t{width} * height * bytes_per_pixel(image.layout));
  if (bytes_per_sample(image.layout) == 1) {
    triangle_u8(image, out);
  } else if (!stb_triangle(image, out)) {
    return resize_nearest(image, width, height);  // stb fails only when it cannot allocate its rows
  }
  return out;
}

// Each output pixel takes the source pixel under its centre.
DecodedImage resize_nearest(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // The source positions are worked out once per column and row, so the copy loop does lookups and
  // no divisions. Going from 5 columns to 2, x = 0 gives 5 / 4 = 1 and x = 1 gives 15 / 4 = 3.
  std::vector<std::uint32_t> xs(width), ys(height);
  for (std::uint32_t x = 0; x < width; ++x) {
    xs[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (2 * std::uint64_t{x} + 1) * image.width / (2 * std::uint64_t{width}), image.width - 1));
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    ys[y] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (2 * std::uint64_t{y} + 1) * image.height / (2 * std::uint64_t{height}), image.height - 1));
  }
  return remap(image, width, height, [&](std::uint32_t x, std::uint32_t y) { return Pos{xs[x], ys[y]}; });
}

// Scales by the smaller of the two ratios, so both sides fit and proportions hold up to rounding.
// 4000x3000 in a box of 256 gives 256x192. The factor is not capped at 1, so 10x5 in a box of 100
// grows to 100x50.
ImageDimensions fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // Avoids dividing by zero; a zero side comes back as 1 and the other side is not scaled.
  if (width == 0 || height == 0)
    return {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  const double factor = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [factor](std::uint32_t v) {
    // A very thin image keeps at least one pixel: 5000x2 in a box of 100 scales the height to
    // 0.04, which becomes 1.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(width), side(height)};
}

// Alpha is ignored in both branches. The output pointer simply advances, so the pixels must arrive
// once each and in row order.
DecodedImage to_gray8(const DecodedImage& image) {
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.layout = PixelLayout::Gray8;
  out.pixels.resize(std::size_t{image.width} * image.height);
  std::uint8_t* d = out.pixels.data();
  if (is_gray(image.layout)) {
    for_each_rgba8(image, [&d](std::uint8_t g, std::uint8_t, std::uint8_t, std::uint8_t) { *d++ = g; });
  } else {
    // The weights add up to 10000, so white stays 255, and the 5000 rounds to nearest. Pure red
    // gives (542130 + 5000) / 10000 = 54. The sum stays far below the 32-bit limit.
    for_each_rgba8(image, [&d](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
      *d++ = static_cast<std::uint8_t>((2126U * r + 7152U * g + 722U * b + 5000U) / 10000U);
    });
  }
  return out;
}

// Alpha is discarded, not blended against a background, so a transparent pixel shows its stored
// colour. Grey sources come out as three channels too.
RgbImage drop_alpha_to_rgb8(const DecodedImage& image) {
  RgbImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(std::size_t{image.width} * image.height * 3);
  std::uint8_t* d = out.pixels.data();
  for_each_rgba8(image, [&d](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
    *d++ = r;
    *d++ = g;
    *d++ = b;
  });
  return out;
}

}  // namespace tolv
