#include "print_core/document/image_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tolv {
namespace {

DecodedImage grey(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels) {
  return DecodedImage{w, h, PixelLayout::Gray8, std::move(pixels)};
}

TEST(ImageResize, FiltersAverageWhatTheyCover) {
  const DecodedImage img = grey(4, 2, {0, 100, 200, 50, 10, 20, 30, 40});
  // Box thumbnail: each output pixel is the rounded mean of its 2 × 2 box.
  EXPECT_EQ(resize_thumbnail(img, 2, 1).pixels, (std::vector<std::uint8_t>{33, 80}));
  // Nearest neighbour takes the pixel under each output centre (x 1 and 3, row 1).
  EXPECT_EQ(resize_nearest(img, 2, 1).pixels, (std::vector<std::uint8_t>{20, 40}));
  // Triangle at 2:1 weighs the two covered pixels (and their neighbours) evenly about the centre.
  const DecodedImage pair = grey(2, 1, {0, 255});
  EXPECT_NEAR(resize_triangle(pair, 1, 1).pixels[0], 128, 1);
  // A flat image stays flat through every filter and direction.
  const DecodedImage flat = grey(7, 5, std::vector<std::uint8_t>(35, 77));
  for (auto size : {std::pair{3u, 2u}, std::pair{20u, 13u}, std::pair{7u, 1u}, std::pair{1u, 9u}}) {
    for (const DecodedImage& r :
         {resize_triangle(flat, size.first, size.second), resize_thumbnail(flat, size.first, size.second)}) {
      EXPECT_EQ(r.width, size.first);
      EXPECT_EQ(r.height, size.second);
      EXPECT_EQ(r.pixels, std::vector<std::uint8_t>(std::size_t{size.first} * size.second, 77));
    }
  }
}

// One axis of the triangle filter in double precision: the reference the 8-bit fixed-point
// resize (and its vector path for RGB and RGBA rows) is held to.
std::vector<double> triangle_reference(const std::vector<double>& in, std::uint32_t out_size) {
  const double scale = static_cast<double>(in.size()) / out_size;
  const double support = std::max(scale, 1.0);
  std::vector<double> out(out_size);
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    double sum = 0, weights = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - centre) / support);
      sum += w * in[i];
      weights += w;
    }
    out[o] = sum / weights;
  }
  return out;
}

TEST(ImageResize, EightBitTriangleFollowsTheFilterToTheLastPixel) {
  for (const PixelLayout layout : {PixelLayout::Gray8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const std::size_t ch = bytes_per_pixel(layout);
    for (const auto [w, h, out_w, out_h] : {std::array<std::uint32_t, 4>{61, 3, 47, 3}, {61, 9, 58, 4},
                                            {40, 7, 40, 5}, {9, 2, 23, 2}}) {
      SCOPED_TRACE(testing::Message() << ch << " channels " << w << "x" << h << " to " << out_w << "x" << out_h);
      DecodedImage img{w, h, layout, std::vector<std::uint8_t>(std::size_t{w} * h * ch)};
      std::uint32_t state = 7;
      for (auto& b : img.pixels) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
      const DecodedImage out = resize_triangle(img, out_w, out_h);
      ASSERT_EQ(out.pixels.size(), std::size_t{out_w} * out_h * ch);
      // Rows first, then columns, in double precision; the fixed-point result rounds its
      // middle step, so it may be one off.
      std::vector<std::vector<double>> across(h * ch);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::size_t c = 0; c < ch; ++c) {
          std::vector<double> line(w);
          for (std::uint32_t x = 0; x < w; ++x) line[x] = img.pixels[(std::size_t{y} * w + x) * ch + c];
          across[y * ch + c] = triangle_reference(line, out_w);
        }
      }
      for (std::uint32_t x = 0; x < out_w; ++x) {
        for (std::size_t c = 0; c < ch; ++c) {
          std::vector<double> column(h);
          for (std::uint32_t y = 0; y < h; ++y) column[y] = across[y * ch + c][x];
          const std::vector<double> want = triangle_reference(column, out_h);
          for (std::uint32_t y = 0; y < out_h; ++y) {
            EXPECT_NEAR(out.pixels[(std::size_t{y} * out_w + x) * ch + c], want[y], 1.01)
                << "x " << x << " y " << y << " c " << c;
          }
        }
      }
    }
  }
}

TEST(ImageResize, DeepSamplesKeepTheirLayout) {
  std::vector<std::uint8_t> bytes(2 * 2 * 3 * 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint16_t v = 40000;
    std::memcpy(&bytes[i], &v, 2);
  }
  const DecodedImage deep{2, 2, PixelLayout::Rgb16, bytes};
  for (const DecodedImage& r : {resize_triangle(deep, 1, 1), resize_thumbnail(deep, 1, 1)}) {
    EXPECT_EQ(r.layout, PixelLayout::Rgb16);
    std::uint16_t v;
    std::memcpy(&v, r.pixels.data(), 2);
    EXPECT_EQ(v, 40000);
  }
}

}  // namespace
}  // namespace tolv
