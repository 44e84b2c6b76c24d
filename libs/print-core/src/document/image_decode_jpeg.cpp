// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit, which must not
// return; it long-jumps back here. Only plain data lives across the jump.
#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>

#include "document/image_codecs.hpp"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace tolv::image_detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->text);
  std::longjmp(err->jump, 1);
}

// A truncated stream is an error (libjpeg would pad it with grey); other warnings stay quiet.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager err{};
  Decompressor() {
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.emit_message = on_message;
    err.text[0] = '\0';
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

}  // namespace

HeaderResult jpeg_header(ByteView bytes) {
  Decompressor d;
  ImageDimensions dims;
  if (setjmp(d.err.jump) != 0) return fail(malformed(d.err.text));
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  dims.width = d.info.image_width;
  dims.height = d.info.image_height;
  return dims;
}

DecodeResult jpeg_decode(ByteView bytes, std::uint64_t budget) {
  Decompressor d;
  DecodedImage out;
  ImageDecodeError refusal;
  bool refused = false;
  bool cmyk = false;
  bool inverted = false;
  std::vector<std::uint8_t> row;
  if (setjmp(d.err.jump) != 0) return fail(malformed(d.err.text));
  jpeg_create_decompress(&d.info);
  d.info.mem->max_memory_to_use = static_cast<long>(budget);
  jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  PixelLayout layout = PixelLayout::Rgb8;
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d.info.out_color_space = JCS_GRAYSCALE;
      layout = PixelLayout::Gray8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      cmyk = true;
      inverted = d.info.saw_Adobe_marker != 0;  // Adobe writes CMYK inverted
      break;
    default:
      d.info.out_color_space = JCS_RGB;
      break;
  }
  if (auto st = plan_pixels(out, d.info.image_width, d.info.image_height, layout, budget); !st) {
    refusal = std::move(st).error();
    refused = true;
  }
  if (refused) return fail(std::move(refusal));
  // Charge the pixel buffer, then let libjpeg spend only what remains.
  d.info.mem->max_memory_to_use =
      static_cast<long>(budget - std::uint64_t{out.width} * out.height * bytes_per_pixel(layout));
  jpeg_start_decompress(&d.info);
  if (cmyk) row.resize(std::size_t{out.width} * 4);
  while (d.info.output_scanline < d.info.output_height) {
    // Rows are added as they are decoded, so a header alone costs no pixel memory.
    std::uint8_t* dst = pixel_row(out, d.info.output_scanline);
    JSAMPROW rows[1] = {cmyk ? row.data() : dst};
    jpeg_read_scanlines(&d.info, rows, 1);
    if (cmyk) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        unsigned c = row[x * 4], m = row[x * 4 + 1], y = row[x * 4 + 2], k = row[x * 4 + 3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        dst[x * 3] = static_cast<std::uint8_t>(c * k / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
        dst[x * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
      }
    }
  }
  jpeg_finish_decompress(&d.info);
  complete_pixels(out);
  return out;
}

}  // namespace tolv::image_detail
