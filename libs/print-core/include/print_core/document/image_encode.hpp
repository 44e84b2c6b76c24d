// Image encoders of the document layer: baseline JPEG from 8-bit RGB or grey, and TIFF that
// keeps a decoded image's colour layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print_core/document/image_decode.hpp"
#include "print_core/result.hpp"

namespace tolv {

// The encoder's own error; callers put `text` into their ErrorRecord's detail.
struct ImageEncodeError {
  std::string text;
};

using EncodedImage = Result<std::vector<std::uint8_t>, ImageEncodeError>;

// quality 1..100 (clamped).
EncodedImage encode_jpeg(const RgbImage& image, int quality);
// A one-component JPEG from a Gray8 image; other layouts are refused.
EncodedImage encode_jpeg_gray(const DecodedImage& image, int quality);

// A three-component JPEG of an 8-bit RGB or grey image, read where it lies (no RGB copy is
// made); other layouts are refused.
EncodedImage encode_jpeg_rgb(const DecodedImage& image, int quality);

// LZW-compressed strips; grey, grey+alpha, RGB, RGBA at 8 or 16 bits, float RGB(A).
EncodedImage encode_tiff(const DecodedImage& image);

}  // namespace tolv
