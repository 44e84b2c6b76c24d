// WebP through libwebp, decoded straight into our own buffer so the budget sees it.
#include <webp/decode.h>

#include <fmt/format.h>

#include "document/image_codecs.hpp"

namespace tolv::image_detail {
namespace {

// Parses just the header, without touching the pixel data. Both functions below start here, so
// they report the same size and the same error for a bad header.
Result<WebPBitstreamFeatures, ImageDecodeError> features_of(ByteView bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK)
    return fail(malformed(fmt::format("WebP header unreadable (status {})", static_cast<int>(status))));
  return features;
}

}  // namespace

HeaderResult webp_header(ByteView bytes) {
  auto features = features_of(bytes);
  if (!features) return fail(std::move(features).error());
  return ImageDimensions{static_cast<std::uint32_t>(features->width),
                         static_cast<std::uint32_t>(features->height)};
}

DecodeResult webp_decode(ByteView bytes, std::uint64_t budget) {
  auto features = features_of(bytes);
  if (!features) return fail(std::move(features).error());
  // The one-shot decode calls used below handle still pictures, so an animation is turned away
  // before any pixels are allocated.
  if (features->has_animation) return fail(unsupported("animated WebP is not supported"));
  const bool alpha = features->has_alpha != 0;
  DecodedImage out;
  // The buffer is sized from the header and must exist before decoding; if it is refused, no
  // decoding is attempted.
  if (auto st = allocate_pixels(out, static_cast<std::uint32_t>(features->width),
                                static_cast<std::uint32_t>(features->height),
                                alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, budget);
      !st) {
    return fail(std::move(st).error());
  }
  // Rows are packed without padding: 100 pixels take 400 bytes with alpha and 300 without.
  const int stride = static_cast<int>(out.width * (alpha ? 4U : 3U));
  const std::uint8_t* done =
      alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride);
  // On success libwebp returns the buffer it was given, so the pointer serves only as a flag.
  if (done == nullptr) return fail(malformed("WebP image data is damaged or truncated"));
  return out;
}

}  // namespace tolv::image_detail
