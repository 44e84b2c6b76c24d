// Every image decoder (PNG, JPEG, GIF, WebP, TIFF, BMP), chosen by the input's signature: the
// header reader, both decodes, the orientation reader and the flattening.
#include "print_core/document/image_decode.hpp"
#include "fuzz_input.hpp"
#include "print_core/document/exif_orientation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolv::ByteView bytes(data, size);
  (void)tolv::read_image_dimensions(bytes, std::nullopt);
  if (auto format = tolv::sniff_image_format(bytes)) (void)tolv::read_recorded_orientation(bytes, *format);
  if (auto decoded = tolv::decode_image_with_budget(bytes, std::nullopt)) {
    const std::size_t expected =
        std::size_t{decoded->width} * decoded->height * tolv::bytes_per_pixel(decoded->layout);
    if (decoded->pixels.size() != expected) std::abort();
    (void)tolv::flatten_to_rgb8(*decoded);
  }
  (void)tolv::decode_image_as_stored(bytes, std::nullopt);
  return 0;
}
