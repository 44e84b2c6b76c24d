// PNG through libpng: palettes, low bit depths and tRNS are expanded, 16-bit samples are
// handed back in native byte order. Errors long-jump back to the setjmp of each entry point.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "document/image_codecs.hpp"

namespace tolv::image_detail {
namespace {

struct Reader {
  ByteView bytes;
  std::size_t pos = 0;
};

struct ErrorText {
  char text[256] = "PNG decoding failed";
};

void on_error(png_structp png, png_const_charp message) {
  auto* err = static_cast<ErrorText*>(png_get_error_ptr(png));
  std::snprintf(err->text, sizeof err->text, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->pos < length) png_error(png, "unexpected end of PNG data");
  std::memcpy(data, reader->bytes.data() + reader->pos, length);
  reader->pos += length;
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ErrorText err;
  Reader reader;
  explicit PngRead(ByteView bytes, std::uint64_t budget) {
    reader.bytes = bytes;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
    if (png == nullptr) return;
    info = png_create_info_struct(png);
    png_set_read_fn(png, &reader, on_read);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(budget));
  }
  ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
  bool ready() const { return png != nullptr && info != nullptr; }
};

bool has_signature(ByteView bytes) { return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0; }

}  // namespace

HeaderResult png_header(ByteView bytes) {
  if (!has_signature(bytes)) return fail(malformed("invalid PNG signature"));
  PngRead r(bytes, kImageDecodeBudgetBytes);
  if (!r.ready()) return fail(malformed("PNG decoder could not start"));
  ImageDimensions dims;
  if (setjmp(png_jmpbuf(r.png)) != 0) return fail(malformed(r.err.text));
  png_read_info(r.png, r.info);
  dims.width = png_get_image_width(r.png, r.info);
  dims.height = png_get_image_height(r.png, r.info);
  return dims;
}

DecodeResult png_decode(ByteView bytes, std::uint64_t budget) {
  if (!has_signature(bytes)) return fail(malformed("invalid PNG signature"));
  PngRead r(bytes, budget);
  if (!r.ready()) return fail(malformed("PNG decoder could not start"));
  DecodedImage out;
  ImageDecodeError refusal;
  bool refused = false;
  if (setjmp(png_jmpbuf(r.png)) != 0) return fail(malformed(r.err.text));
  png_read_info(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  png_set_expand(r.png);  // palette → RGB, grey < 8 bits → 8 bits, tRNS → alpha
  if (depth == 16) {
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first == 1) png_set_swap(r.png);  // PNG stores big-endian
  }
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int channels = png_get_channels(r.png, r.info);
  const bool deep = png_get_bit_depth(r.png, r.info) == 16;
  PixelLayout layout;
  switch (channels) {
    case 1:
      layout = deep ? PixelLayout::Gray16 : PixelLayout::Gray8;
      break;
    case 2:
      layout = deep ? PixelLayout::GrayAlpha16 : PixelLayout::GrayAlpha8;
      break;
    case 3:
      layout = deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
      break;
    default:
      layout = deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      break;
  }
  // Interlaced passes revisit every row; plain rows arrive once, top to bottom, and are added as
  // they come so that a header alone costs no pixel memory.
  const auto plan = passes > 1 ? allocate_pixels : plan_pixels;
  if (auto st =
          plan(out, png_get_image_width(r.png, r.info), png_get_image_height(r.png, r.info), layout, budget);
      !st) {
    refusal = std::move(st).error();
    refused = true;
  }
  if (refused) return fail(std::move(refusal));
  if (png_get_rowbytes(r.png, r.info) != std::size_t{out.width} * bytes_per_pixel(layout)) {
    return fail(malformed("unexpected PNG row layout"));
  }
  // Row by row into the pixel buffer: no table of row pointers, which for a tall, narrow
  // image would cost more than the pixels. Interlaced passes fill in the same rows.
  const std::size_t stride = std::size_t{out.width} * bytes_per_pixel(layout);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < out.height; ++y)
      png_read_row(r.png, passes > 1 ? out.pixels.data() + y * stride : pixel_row(out, y), nullptr);
  }
  png_read_end(r.png, nullptr);
  return out;
}

}  // namespace tolv::image_detail
