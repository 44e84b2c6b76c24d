#include "print_core/document/image_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/image_codecs.hpp"

namespace tolv {
namespace {

using image_detail::for_each_rgba8;

// Builds a new image of out_w × out_h whose pixel (x, y) is the source pixel src(x, y).
template <std::size_t N, class Src>
void remap_fixed(const DecodedImage& in, DecodedImage& out, Src src) {
  const std::uint8_t* s = in.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const auto [sx, sy] = src(x, y);
      std::memcpy(d, s + (std::size_t{sy} * in.width + sx) * N, N);
      d += N;
    }
  }
}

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

DecodedImage transpose(const DecodedImage& in) {
  return remap(in, in.height, in.width, [](std::uint32_t x, std::uint32_t y) { return Pos{y, x}; });
}

DecodedImage transverse(const DecodedImage& in) {
  const std::uint32_t w = in.width, h = in.height;
  return remap(in, h, w, [w, h](std::uint32_t x, std::uint32_t y) { return Pos{w - 1 - y, h - 1 - x}; });
}

// The taps of every output coordinate of a triangle resample, in flat arrays: output o
// reads count[o] source samples from first[o], weighted by weights[offset[o] ...].
struct Taps {
  std::vector<std::uint32_t> first, count, offset;
  std::vector<float> weights;
};

Taps triangle_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double support = std::max(scale, 1.0);
  Taps taps;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.offset.resize(out_size);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support + 1e-9)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support - 1e-9)) - 1;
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
    if (sum <= 0) {
      w.assign(1, 1.0);
      sum = 1;
      taps.first[o] =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center), 0, in_size - 1));
    }
    taps.count[o] = static_cast<std::uint32_t>(w.size());
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

template <class T>
T store_sample(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::nearbyint(v), 0.0F, kMax));
  }
}

// Along each row: every output pixel is a weighted sum of neighbouring input pixels.
template <class T, std::size_t CH>
void resample_rows(const T* in, T* out, std::uint32_t in_w, std::uint32_t rows, std::uint32_t out_w) {
  const Taps taps = triangle_taps(in_w, out_w);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const T* row = in + std::size_t{y} * in_w * CH;
    T* dst = out + std::size_t{y} * out_w * CH;
    for (std::uint32_t x = 0; x < out_w; ++x) {
      float acc[CH] = {};
      const T* p = row + std::size_t{taps.first[x]} * CH;
      const float* w = taps.weights.data() + taps.offset[x];
      for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
        for (std::size_t c = 0; c < CH; ++c) acc[c] += w[k] * static_cast<float>(p[k * CH + c]);
      }
      for (std::size_t c = 0; c < CH; ++c) dst[x * CH + c] = store_sample<T>(acc[c]);
    }
  }
}

// Down each column, done a whole row at a time so memory is read in order.
template <class T>
void resample_columns(const T* in, T* out, std::size_t row_samples, std::uint32_t in_h, std::uint32_t out_h) {
  const Taps taps = triangle_taps(in_h, out_h);
  std::vector<float> acc(row_samples);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0F);
    const float* w = taps.weights.data() + taps.offset[y];
    for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
      const T* row = in + (std::size_t{taps.first[y]} + k) * row_samples;
      const float wk = w[k];
      for (std::size_t i = 0; i < row_samples; ++i) acc[i] += wk * static_cast<float>(row[i]);
    }
    T* dst = out + std::size_t{y} * row_samples;
    for (std::size_t i = 0; i < row_samples; ++i) dst[i] = store_sample<T>(acc[i]);
  }
}

template <class T>
void resample_rows_any(const T* in, T* out, std::uint32_t in_w, std::uint32_t rows, std::uint32_t out_w,
                       std::size_t channels) {
  switch (channels) {
    case 1:
      return resample_rows<T, 1>(in, out, in_w, rows, out_w);
    case 2:
      return resample_rows<T, 2>(in, out, in_w, rows, out_w);
    case 3:
      return resample_rows<T, 3>(in, out, in_w, rows, out_w);
    default:
      return resample_rows<T, 4>(in, out, in_w, rows, out_w);
  }
}

template <class T>
void resize_typed(const DecodedImage& in, DecodedImage& out) {
  const std::size_t channels = channel_count(in.layout);
  // 8-bit pixels are read in place; deeper samples are copied out once to be read typed.
  std::vector<T> copy;
  const T* src = nullptr;
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    src = in.pixels.data();
  } else {
    copy.resize(std::size_t{in.width} * in.height * channels);
    std::memcpy(copy.data(), in.pixels.data(), copy.size() * sizeof(T));
    src = copy.data();
  }
  // Run the pass that shrinks more first, so the other one works on fewer samples. The
  // column pass reads whole rows in order and vectorises; the row pass does not as well.
  auto taps_for = [](double in_size, double out_size) { return 2.0 * std::max(in_size / out_size, 1.0); };
  const double rows_first = static_cast<double>(in.height) * out.width * taps_for(in.width, out.width) +
                            static_cast<double>(out.height) * out.width * taps_for(in.height, out.height);
  const double columns_first = static_cast<double>(out.height) * in.width * taps_for(in.height, out.height) +
                               static_cast<double>(out.height) * out.width * taps_for(in.width, out.width);
  std::vector<T> middle, result(std::size_t{out.width} * out.height * channels);
  if (out.width == in.width) {
    resample_columns(src, result.data(), std::size_t{in.width} * channels, in.height, out.height);
  } else if (out.height == in.height) {
    resample_rows_any(src, result.data(), in.width, in.height, out.width, channels);
  } else if (rows_first <= columns_first) {
    middle.resize(std::size_t{out.width} * in.height * channels);
    resample_rows_any(src, middle.data(), in.width, in.height, out.width, channels);
    resample_columns(middle.data(), result.data(), std::size_t{out.width} * channels, in.height, out.height);
  } else {
    middle.resize(std::size_t{in.width} * out.height * channels);
    resample_columns(src, middle.data(), std::size_t{in.width} * channels, in.height, out.height);
    resample_rows_any(middle.data(), result.data(), in.width, out.height, out.width, channels);
  }
  std::memcpy(out.pixels.data(), result.data(), result.size() * sizeof(T));
}

// Box averaging for a shrink in both directions: every source pixel is added once into the
// output pixel whose box holds it, then each sum is divided by its box's size.
template <class T, class Acc>
void box_average(const DecodedImage& in, DecodedImage& out) {
  const std::size_t ch = channel_count(in.layout);
  std::vector<std::uint32_t> column_to_out(in.width);
  std::vector<std::uint32_t> box_width(out.width, 0);
  for (std::uint32_t x = 0; x < in.width; ++x) {
    column_to_out[x] = static_cast<std::uint32_t>(std::uint64_t{x} * out.width / in.width);
    ++box_width[column_to_out[x]];
  }
  std::vector<Acc> acc(std::size_t{out.width} * ch);
  std::vector<T> row(std::size_t{in.width} * ch);
  T* dst = reinterpret_cast<T*>(out.pixels.data());
  std::uint32_t sy = 0;
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(acc.begin(), acc.end(), Acc{});
    const auto end_row = static_cast<std::uint32_t>(std::uint64_t{oy + 1} * in.height / out.height);
    const std::uint32_t rows = end_row - sy;
    for (; sy < end_row; ++sy) {
      std::memcpy(row.data(), in.pixels.data() + std::size_t{sy} * in.width * ch * sizeof(T),
                  row.size() * sizeof(T));
      for (std::uint32_t x = 0; x < in.width; ++x) {
        Acc* a = &acc[std::size_t{column_to_out[x]} * ch];
        for (std::size_t c = 0; c < ch; ++c) a[c] += row[std::size_t{x} * ch + c];
      }
    }
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      const auto area = static_cast<Acc>(std::uint64_t{box_width[ox]} * rows);
      for (std::size_t c = 0; c < ch; ++c) {
        const Acc sum = acc[std::size_t{ox} * ch + c];
        T value;
        if constexpr (std::is_floating_point_v<Acc>) {
          value = static_cast<T>(sum / area);
        } else {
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
      box_average<std::uint16_t, std::uint64_t>(image, out);
      break;
    default:
      box_average<float, double>(image, out);
      break;
  }
  return out;
}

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

DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == image.width && height == image.height) return image;
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.pixels.resize(std::size_t{width} * height * bytes_per_pixel(image.layout));
  switch (bytes_per_sample(image.layout)) {
    case 1:
      resize_typed<std::uint8_t>(image, out);
      break;
    case 2:
      resize_typed<std::uint16_t>(image, out);
      break;
    default:
      resize_typed<float>(image, out);
      break;
  }
  return out;
}

// Each output pixel takes the source pixel under its centre.
DecodedImage resize_nearest(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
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

ImageDimensions fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width == 0 || height == 0)
    return {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  const double factor = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [factor](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(width), side(height)};
}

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
    for_each_rgba8(image, [&d](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
      *d++ = static_cast<std::uint8_t>((2126U * r + 7152U * g + 722U * b + 5000U) / 10000U);
    });
  }
  return out;
}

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
