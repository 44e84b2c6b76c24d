// Pixel operations on decoded images: quarter turns and flips (recorded orientation),
// resizing with a triangle or nearest-neighbour filter, and reduction to 8-bit grey.
// They work on every PixelLayout and keep it.
#pragma once

#include <cstdint>

#include "print_core/document/exif_orientation.hpp"
#include "print_core/document/image_decode.hpp"

namespace tolv {

// Turns the pixels so a picture recorded with `orientation` is upright.
DecodedImage apply_orientation(DecodedImage image, ExifOrientation orientation);

// Clockwise by quarter_turns × 90 degrees (taken modulo 4); 1 and 3 swap width and height.
DecodedImage rotate_quarter_turns(DecodedImage image, unsigned quarter_turns);
DecodedImage flip_horizontal(DecodedImage image);
DecodedImage flip_vertical(DecodedImage image);

// Exactly width × height (both at least 1; the aspect ratio is the caller's business).
// Triangle: linear interpolation, widened when shrinking so every source pixel counts.
DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height);
DecodedImage resize_nearest(const DecodedImage& image, std::uint32_t width, std::uint32_t height);
// A fast downscale for previews: averages of whole source boxes when shrinking both sides,
// resize_triangle otherwise.
DecodedImage resize_thumbnail(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

// The size that fits inside a box × box square keeping the aspect ratio: each side times
// min(box / width, box / height), rounded to nearest and at least 1. Enlarges small images.
ImageDimensions fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// 8-bit grey (Rec. 709 luma for colour); alpha is dropped.
DecodedImage to_gray8(const DecodedImage& image);

// 8-bit RGB with alpha dropped (not composited).
RgbImage drop_alpha_to_rgb8(const DecodedImage& image);

}  // namespace tolv
