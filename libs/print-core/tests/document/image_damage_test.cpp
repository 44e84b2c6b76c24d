// Damaged files of every format, truncated and with bytes overwritten, go through every
// entry point that reads images. None may crash or read out of bounds (the sanitizer build
// runs this too), and whatever decodes must be a consistent image.
#include <gtest/gtest.h>

#include <random>

#include "image_test_images.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_core/document/scan_page.hpp"

namespace tolv {
namespace {

using namespace test_images;

void exercise(const Bytes& bytes) {
  (void)read_image_dimensions(bytes, std::nullopt);
  for (auto decode : {decode_image_with_budget, decode_image_as_stored}) {
    auto decoded = decode(bytes, std::nullopt);
    if (!decoded) continue;
    EXPECT_GT(decoded->width, 0U);
    EXPECT_GT(decoded->height, 0U);
    EXPECT_EQ(decoded->pixels.size(),
              std::size_t{decoded->width} * decoded->height * bytes_per_pixel(decoded->layout));
    (void)flatten_to_rgb8(*decoded);
  }
  (void)is_blank_page(bytes);
  (void)make_preview_data_url(bytes, 24);
  (void)encode_page_as_tiff(bytes);
}

TEST(DamagedImages, NeverCrashAndDecodeConsistently) {
  const DecodedImage rgb = pattern(37, 23, PixelLayout::Rgb8);
  const DecodedImage grey = pattern(37, 23, PixelLayout::Gray8);
  RgbImage photo{rgb.width, rgb.height, rgb.pixels};
  const std::vector<GifColorType> colours = {
      {0, 0, 0}, {255, 255, 255}, {200, 10, 10}, {0, 90, 0}};  // a power of two
  std::vector<std::uint8_t> indices(37 * 23);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 3);
  const std::vector<std::pair<const char*, Bytes>> samples = {
      {"png", png_of(pattern(37, 23, PixelLayout::Rgba8))},
      {"png interlaced", png_of(rgb, true)},
      {"jpeg with exif", with_exif_orientation(jpeg_of(photo), 6)},
      {"gif", gif_of(37, 23, indices, colours, 2)},
      {"webp", webp_lossless_of(rgb)},
      {"bmp", bmp_of(rgb)},
      {"tiff strips", encode_tiff(rgb).value()},
      {"tiff tiled", tiff_of(rgb, {.tiled = true, .orientation = ORIENTATION_LEFTBOT})},
      {"tiff bilevel", tiff_of(grey, {.bilevel = true})},
  };
  std::mt19937 random(2024);
  for (const auto& [name, original] : samples) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(decode_image_with_budget(original, std::nullopt).has_value());
    for (std::size_t cut = 0; cut < original.size(); cut += 1 + original.size() / 40) {
      exercise(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = original;
      const int hits = 1 + static_cast<int>(random() % 4);
      for (int h = 0; h < hits; ++h) {
        // Mostly near the front, where headers, tables and offsets live.
        const std::size_t limit =
            random() % 2 == 0 ? std::min<std::size_t>(damaged.size(), 64) : damaged.size();
        damaged[random() % limit] = static_cast<std::uint8_t>(random());
      }
      exercise(damaged);
    }
  }
}

}  // namespace
}  // namespace tolv
