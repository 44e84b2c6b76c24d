#include "print_core/document/image_ops.hpp"

#include <gtest/gtest.h>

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
