// The orientation a picture records for itself (EXIF tag 0x0112 or the TIFF Orientation tag),
// read straight from the file's bytes so that a decode can turn the pixels upright.
#pragma once

#include <cstdint>

#include "print_core/document/image_decode.hpp"

namespace tolv {

// EXIF orientation values: 1 upright, 2 mirrored, 3 half turn, 4 flipped, 5 transposed,
// 6 needs a clockwise quarter turn, 7 transversed, 8 needs an anticlockwise quarter turn.
enum class ExifOrientation : std::uint8_t {
  Upright = 1,
  FlipHorizontal = 2,
  Rotate180 = 3,
  FlipVertical = 4,
  Transpose = 5,
  Rotate90 = 6,
  Transverse = 7,
  Rotate270 = 8,
};

// True for the orientations whose upright picture swaps width and height (5 to 8).
bool swaps_sides(ExifOrientation orientation);

// Reads the orientation from a TIFF-structured block (an EXIF payload after "Exif\0\0", or a
// whole TIFF file); Upright when the block holds none or is damaged.
ExifOrientation parse_tiff_orientation(ByteView tiff_block);

// The orientation recorded in a JPEG (APP1 Exif), PNG (eXIf), WebP (EXIF chunk) or TIFF
// file; Upright when the format records none or the record cannot be read.
ExifOrientation read_recorded_orientation(ByteView bytes, ImageFormat format);

}  // namespace tolv
