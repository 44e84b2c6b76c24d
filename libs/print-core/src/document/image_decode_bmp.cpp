// BMP through stb_image, built here with only its BMP reader. The pixel buffer is checked
// against the budget from the header before stb allocates it.
#include <fmt/format.h>

#include "document/image_codecs.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace tolv::image_detail {
namespace {

// A top-down BMP stores its height negated, and stb's header reader passes it on as stored.
std::uint32_t bmp_rows(int h) {
  return static_cast<std::uint32_t>(h < 0 ? -static_cast<std::int64_t>(h) : std::int64_t{h});
}

// stb fills whatever lies past the end of the file with zeros; a BMP whose pixel rows run
// past the end is truncated. The rows start at the offset the file header gives.
bool pixel_rows_fit(ByteView bytes, std::uint32_t width, std::uint32_t rows) {
  auto le = [&bytes](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
  };
  if (bytes.size() < 18) return false;
  const std::size_t bits_at = le(14, 4) == 12 ? 24 : 28;
  if (bytes.size() < bits_at + 2) return false;
  const std::uint64_t stride = (std::uint64_t{width} * le(bits_at, 2) + 31) / 32 * 4;
  const std::uint64_t offset = le(10, 4);
  if (offset > bytes.size()) return false;
  // Divided rather than multiplied: width, depth and rows all come from the file.
  return stride == 0 || rows <= (bytes.size() - offset) / stride;
}

std::string failure_text() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? fmt::format("BMP decoding failed: {}", reason) : "BMP decoding failed";
}

}  // namespace

HeaderResult bmp_header(ByteView bytes) {
  int w = 0, h = 0, comp = 0;
  if (bytes.size() > 0x7fffffff ||
      stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) == 0) {
    return fail(malformed(failure_text()));
  }
  return ImageDimensions{static_cast<std::uint32_t>(w), bmp_rows(h)};
}

DecodeResult bmp_decode(ByteView bytes, std::uint64_t budget) {
  int w = 0, h = 0, comp = 0;
  if (bytes.size() > 0x7fffffff ||
      stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) == 0) {
    return fail(malformed(failure_text()));
  }
  const bool alpha = comp == 4;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  DecodedImage out;
  // The header says how many bytes the rows take: a file too short for them is refused before
  // any pixel memory is spent.
  if (!pixel_rows_fit(bytes, static_cast<std::uint32_t>(w), bmp_rows(h))) {
    return fail(malformed("BMP pixel data is truncated"));
  }
  // stb holds its own copy while we copy it over, so both count.
  if (auto st = allocate_pixels(out, static_cast<std::uint32_t>(w), bmp_rows(h), layout, budget / 2); !st) {
    return fail(std::move(st).error());
  }
  int rw = 0, rh = 0, rc = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &rw, &rh, &rc, alpha ? 4 : 3);
  if (pixels == nullptr) return fail(malformed(failure_text()));
  if (static_cast<std::uint32_t>(rw) != out.width || static_cast<std::uint32_t>(rh) != out.height) {
    stbi_image_free(pixels);
    return fail(malformed("BMP size changed while decoding"));
  }
  std::memcpy(out.pixels.data(), pixels, out.pixels.size());
  stbi_image_free(pixels);
  return out;
}

}  // namespace tolv::image_detail
