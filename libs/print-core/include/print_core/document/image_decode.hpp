// Image decoding under fixed limits: a header-only size check with a pixel ceiling, a decode
// under an allocation budget that also turns the picture upright, and the conversion to plain
// 8-bit RGB over white paper. Every image the document layer touches goes through here, so a
// hostile file cannot make the program allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// The format a decoder is told to use; absent means "recognise it from the signature".
enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Webp, Tiff, Bmp };

// At most this many bytes may be allocated by one decode (pixel buffer included).
inline constexpr std::uint64_t kImageDecodeBudgetBytes = 536'870'912;
// width × height must lie in 1 .. this.
inline constexpr std::uint64_t kImagePixelCeiling = 80'000'000;

// Colour layouts a decoder hands back. 16-bit samples are native-endian std::uint16_t and
// float samples native float, each stored in `DecodedImage::pixels` without row padding.
enum class PixelLayout : std::uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

std::size_t channel_count(PixelLayout layout);
std::size_t bytes_per_sample(PixelLayout layout);
std::size_t bytes_per_pixel(PixelLayout layout);
bool has_alpha(PixelLayout layout);
bool is_gray(PixelLayout layout);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, bytes_per_pixel(layout) each pixel
};

// Width, height and 3 bytes a pixel (red, green, blue), rows top to bottom.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

enum class ImageDecodeErrorKind : std::uint8_t {
  Unsupported,     // format not recognised or not handled
  Malformed,       // damaged header or pixel data, truncated file
  LimitsExceeded,  // the allocation budget would be passed
};

// The decoder's own error; callers put `text` into the detail of their ErrorRecord.
struct ImageDecodeError {
  ImageDecodeErrorKind kind = ImageDecodeErrorKind::Malformed;
  std::string text;
};

using ByteView = std::span<const std::uint8_t>;

inline ByteView byte_view(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The format whose signature starts `bytes`, if any.
std::optional<ImageFormat> sniff_image_format(ByteView bytes);

// Width and height as the header states them (a recorded orientation is not applied).
// Refusals are ErrorRecords of kind 0 with before_effect set.
Result<ImageDimensions> read_image_dimensions(ByteView bytes, std::optional<ImageFormat> format);
// The same, refusing an image over the ceiling with the caller's text.
Result<ImageDimensions> read_image_dimensions(ByteView bytes, std::optional<ImageFormat> format,
                                              std::string_view over_ceiling_text);

// Width and height from the header without the pixel ceiling (the decoder's error as is).
Result<ImageDimensions, ImageDecodeError> read_image_header(ByteView bytes,
                                                            std::optional<ImageFormat> format);

// Decodes every pixel under kImageDecodeBudgetBytes and applies the recorded orientation, so
// the result is upright (a quarter turn swaps width and height).
Result<DecodedImage, ImageDecodeError> decode_image_with_budget(ByteView bytes,
                                                                std::optional<ImageFormat> format);

// As decode_image_with_budget, but the pixels stay as stored (no orientation applied).
Result<DecodedImage, ImageDecodeError> decode_image_as_stored(ByteView bytes,
                                                              std::optional<ImageFormat> format);

// As decode_image_with_budget, but a JPEG is decoded at the smallest of the scales 1/8, 1/4
// and 1/2 whose upright picture still measures at least min_width × min_height (in full when
// none does): the codec's own fast downscale, for a caller that shrinks the picture to about
// that size. Other formats decode in full.
Result<DecodedImage, ImageDecodeError> decode_image_at_least(ByteView bytes, std::optional<ImageFormat> format,
                                                             std::uint32_t min_width, std::uint32_t min_height);

// As decode_image_with_budget of a JPEG, turned clockwise by quarter_turns × 90 degrees on
// top of its recorded orientation, in one pass: the decoded rows go straight to their place in
// the turned picture.
Result<DecodedImage, ImageDecodeError> decode_jpeg_turned(ByteView bytes, unsigned quarter_turns);

// 8-bit RGB; transparency is composited over white, deeper channels scaled to 8 bits.
RgbImage flatten_to_rgb8(const DecodedImage& image);

}  // namespace tolv
