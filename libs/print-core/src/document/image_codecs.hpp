// The per-format decoders behind image_decode: each reads a header alone or decodes every
// pixel of the first image as stored, charging its pixel buffer against a byte budget.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "print_core/document/image_decode.hpp"

namespace tolv::image_detail {

using HeaderResult = Result<ImageDimensions, ImageDecodeError>;
using DecodeResult = Result<DecodedImage, ImageDecodeError>;

inline ImageDecodeError malformed(std::string text) {
  return {ImageDecodeErrorKind::Malformed, std::move(text)};
}
inline ImageDecodeError unsupported(std::string text) {
  return {ImageDecodeErrorKind::Unsupported, std::move(text)};
}

// Refuses a pixel buffer for width × height in `layout` that would pass `budget` bytes, and
// sizes `out` for it otherwise.
Status<ImageDecodeError> allocate_pixels(DecodedImage& out, std::uint32_t width, std::uint32_t height,
                                         PixelLayout layout, std::uint64_t budget);

// Like allocate_pixels, but allocates nothing yet: rows are added by pixel_row as the decoder
// delivers them, so a header that promises a huge picture costs memory only once its data is
// there. complete_pixels then sizes the buffer for the whole picture.
Status<ImageDecodeError> plan_pixels(DecodedImage& out, std::uint32_t width, std::uint32_t height,
                                     PixelLayout layout, std::uint64_t budget);
std::uint8_t* pixel_row(DecodedImage& out, std::uint32_t y);
void complete_pixels(DecodedImage& out);

inline std::uint8_t to_u8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
}

inline std::uint8_t to_u8(float v) {
  if (!(v > 0.0F)) return 0;  // also NaN
  if (v >= 1.0F) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0F));
}

// Calls `sink(r, g, b, a)` with 8-bit samples for every pixel, in order.
template <class Sink>
void for_each_rgba8(const DecodedImage& image, Sink&& sink) {
  const std::size_t count = std::size_t{image.width} * image.height;
  const std::size_t channels = channel_count(image.layout);
  const std::uint8_t* p = image.pixels.data();
  auto emit = [&](auto read) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t s[4] = {0, 0, 0, 255};
      for (std::size_t c = 0; c < channels; ++c) s[c] = read(i * channels + c);
      if (channels <= 2) {
        // grey (with alpha): spread grey, move alpha into place
        const std::uint8_t a = channels == 2 ? s[1] : 255;
        sink(s[0], s[0], s[0], a);
      } else {
        sink(s[0], s[1], s[2], s[3]);
      }
    }
  };
  switch (bytes_per_sample(image.layout)) {
    case 1:
      emit([p](std::size_t i) { return p[i]; });
      break;
    case 2:
      emit([p](std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, p + i * 2, 2);
        return to_u8(v);
      });
      break;
    default:
      emit([p](std::size_t i) {
        float v;
        std::memcpy(&v, p + i * 4, 4);
        return to_u8(v);
      });
      break;
  }
}

// Where a picture's pixels go in a quarter-turned or mirrored copy: with `swap` source row y
// becomes column y (width and height swap), then the copy is mirrored left-right and/or
// top-bottom. The eight combinations are the eight recorded orientations and quarter turns.
struct PixelTurn {
  bool swap = false;
  bool mirror_x = false;
  bool mirror_y = false;
  friend bool operator==(const PixelTurn&, const PixelTurn&) = default;
};

HeaderResult jpeg_header(ByteView bytes);
// `scale_denominator` 1, 2, 4 or 8: libjpeg's scaled decode (each side divided, rounded up).
DecodeResult jpeg_decode(ByteView bytes, std::uint64_t budget, unsigned scale_denominator = 1);
// The whole picture placed as `turn` says while it decodes, band by band: no upright copy is
// made first.
DecodeResult jpeg_decode_turned(ByteView bytes, std::uint64_t budget, PixelTurn turn);
HeaderResult png_header(ByteView bytes);
DecodeResult png_decode(ByteView bytes, std::uint64_t budget);
HeaderResult gif_header(ByteView bytes);
DecodeResult gif_decode(ByteView bytes, std::uint64_t budget);
HeaderResult webp_header(ByteView bytes);
DecodeResult webp_decode(ByteView bytes, std::uint64_t budget);
HeaderResult tiff_header(ByteView bytes);
DecodeResult tiff_decode(ByteView bytes, std::uint64_t budget);
HeaderResult bmp_header(ByteView bytes);
DecodeResult bmp_decode(ByteView bytes, std::uint64_t budget);

}  // namespace tolv::image_detail
