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

// Taps of one output coordinate of a triangle resample.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double support = std::max(scale, 1.0);
  std::vector<Taps> taps(out_size);
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support + 1e-9)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support - 1e-9)) - 1;
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, in_size - 1);
    const std::int64_t last = std::clamp<std::int64_t>(hi, first, in_size - 1);
    Taps& t = taps[o];
    t.first = static_cast<std::uint32_t>(first);
    double sum = 0;
    std::vector<double> w;
    for (std::int64_t i = first; i <= last; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - center) / support);
      w.push_back(v);
      sum += v;
    }
    if (sum <= 0) {
      w.assign(1, 1.0);
      sum = 1;
      t.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::llround(center), 0, in_size - 1));
    }
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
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

// One separable pass: resamples along x (stride 1 pixel) or along y (stride 1 row).
template <class T>
void resample_pass(const T* in, T* out, std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w,
                   std::uint32_t out_h, std::size_t channels, bool along_x) {
  const auto taps = along_x ? triangle_taps(in_w, out_w) : triangle_taps(in_h, out_h);
  std::vector<float> acc(channels);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const Taps& t = along_x ? taps[x] : taps[y];
      std::fill(acc.begin(), acc.end(), 0.0F);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::size_t sx = along_x ? t.first + k : x;
        const std::size_t sy = along_x ? y : t.first + k;
        const T* p = in + (sy * in_w + sx) * channels;
        for (std::size_t c = 0; c < channels; ++c) acc[c] += t.weights[k] * static_cast<float>(p[c]);
      }
      T* q = out + (std::size_t{y} * out_w + x) * channels;
      for (std::size_t c = 0; c < channels; ++c) q[c] = store_sample<T>(acc[c]);
    }
  }
}

template <class T>
void resize_typed(const DecodedImage& in, DecodedImage& out) {
  const std::size_t channels = channel_count(in.layout);
  std::vector<T> src(std::size_t{in.width} * in.height * channels);
  std::memcpy(src.data(), in.pixels.data(), src.size() * sizeof(T));
  std::uint32_t w = in.width, h = in.height;
  if (out.width != w) {
    std::vector<T> next(std::size_t{out.width} * h * channels);
    resample_pass(src.data(), next.data(), w, h, out.width, h, channels, true);
    src.swap(next);
    w = out.width;
  }
  if (out.height != h) {
    std::vector<T> next(std::size_t{w} * out.height * channels);
    resample_pass(src.data(), next.data(), w, h, w, out.height, channels, false);
    src.swap(next);
  }
  std::memcpy(out.pixels.data(), src.data(), src.size() * sizeof(T));
}

}  // namespace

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
