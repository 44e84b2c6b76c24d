// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit, which must not
// return; it long-jumps back here. Only plain data lives across the jump.
#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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
  // Reads the header with libjpeg's own memory held to `budget`. An error long-jumps to the
  // setjmp of the caller, which stays the entry point so that its frame outlives the jump.
  void read_header(ByteView bytes, std::uint64_t budget) {
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(budget);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
  }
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

namespace {

// The colour layout libjpeg is asked for: grey stays grey, CMYK is read as CMYK and folded to
// RGB by cmyk_to_rgb, everything else is RGB.
struct OutputPlan {
  PixelLayout layout = PixelLayout::Rgb8;
  bool cmyk = false;
  bool inverted = false;
};

OutputPlan plan_output(jpeg_decompress_struct& info) {
  OutputPlan plan;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      plan.layout = PixelLayout::Gray8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      plan.cmyk = true;
      plan.inverted = info.saw_Adobe_marker != 0;  // Adobe writes CMYK inverted
      break;
    default:
      info.out_color_space = JCS_RGB;
      break;
  }
  return plan;
}

void cmyk_to_rgb(const std::uint8_t* row, std::uint8_t* dst, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x) {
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

// Rows a plain decode asks libjpeg for per call.
constexpr std::uint32_t kBandRows = 16;
// Rows decoded at a time by the turning decode. A turned band writes a short run into every
// row of the result, one memory page each; 64 rows make that run 192 bytes of RGB, so the
// page (and TLB) cost is shared by enough bytes, while the band of a 300 dpi A4 page (about
// 470 KB) stays in cache.
constexpr std::uint32_t kTurnBandRows = 64;
// Source columns a band is spread in at once, so the destination rows written stay few.
constexpr std::uint32_t kTileColumns = 64;

// Copies `rows` band rows starting at source row y0 to their places under `turn`.
template <std::size_t N>
void place_band(const std::uint8_t* band, std::uint32_t rows, std::uint32_t y0, std::uint32_t width,
                std::uint32_t height, PixelTurn turn, DecodedImage& out) {
  const std::size_t band_stride = std::size_t{width} * N;
  const std::size_t out_stride = std::size_t{out.width} * N;
  std::uint8_t* dst = out.pixels.data();
  if (!turn.swap) {
    for (std::uint32_t b = 0; b < rows; ++b) {
      const std::uint32_t y = y0 + b;
      const std::uint8_t* src = band + b * band_stride;
      std::uint8_t* row = dst + std::size_t{turn.mirror_y ? height - 1 - y : y} * out_stride;
      if (!turn.mirror_x) {
        std::memcpy(row, src, band_stride);
      } else {
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(row + std::size_t{width - 1 - x} * N, src + x * N, N);
      }
    }
    return;
  }
  // Swapped: source row y becomes destination column y (mirrored as asked), source column x
  // destination row x.
  for (std::uint32_t x0 = 0; x0 < width; x0 += kTileColumns) {
    const std::uint32_t x1 = std::min(width, x0 + kTileColumns);
    for (std::uint32_t x = x0; x < x1; ++x) {
      std::uint8_t* row = dst + std::size_t{turn.mirror_y ? width - 1 - x : x} * out_stride;
      const std::uint8_t* src = band + std::size_t{x} * N;
      if (!turn.mirror_x) {
        std::uint8_t* d = row + std::size_t{y0} * N;
        for (std::uint32_t b = 0; b < rows; ++b) std::memcpy(d + b * N, src + b * band_stride, N);
      } else {
        std::uint8_t* d = row + std::size_t{height - 1 - y0} * N;
        for (std::uint32_t b = 0; b < rows; ++b) std::memcpy(d - std::size_t{b} * N, src + b * band_stride, N);
      }
    }
  }
}

}  // namespace

DecodeResult jpeg_decode(ByteView bytes, std::uint64_t budget, unsigned scale_denominator) {
  Decompressor d;
  DecodedImage out;
  ImageDecodeError refusal;
  bool refused = false;
  OutputPlan plan;
  std::vector<std::uint8_t> row;
  if (setjmp(d.err.jump) != 0) return fail(malformed(d.err.text));
  d.read_header(bytes, budget);
  plan = plan_output(d.info);
  d.info.scale_num = 1;
  d.info.scale_denom = std::max(1U, scale_denominator);
  jpeg_calc_output_dimensions(&d.info);
  if (auto st = plan_pixels(out, d.info.output_width, d.info.output_height, plan.layout, budget); !st) {
    refusal = std::move(st).error();
    refused = true;
  }
  if (refused) return fail(std::move(refusal));
  // Charge the pixel buffer, then let libjpeg spend only what remains.
  d.info.mem->max_memory_to_use =
      static_cast<long>(budget - std::uint64_t{out.width} * out.height * bytes_per_pixel(plan.layout));
  jpeg_start_decompress(&d.info);
  if (plan.cmyk) row.resize(std::size_t{out.width} * 4);
  while (d.info.output_scanline < d.info.output_height) {
    // Rows are added as they are decoded, so a header alone costs no pixel memory. Up to a
    // band of rows is asked for at once; pixel_row grows the buffer only at a band's start.
    const std::uint32_t y0 = d.info.output_scanline;
    if (plan.cmyk) {
      std::uint8_t* dst = pixel_row(out, y0);
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&d.info, rows, 1);
      cmyk_to_rgb(row.data(), dst, out.width, plan.inverted);
      continue;
    }
    const std::uint32_t count = std::min(kBandRows, d.info.output_height - y0);
    JSAMPROW rows[kBandRows];
    (void)pixel_row(out, y0 + count - 1);  // any growth first, so the row pointers stay valid
    for (std::uint32_t i = 0; i < count; ++i) rows[i] = pixel_row(out, y0 + i);
    const JDIMENSION got = jpeg_read_scanlines(&d.info, rows, count);
    // Rows asked for but not delivered are dropped again so the next call starts there.
    out.pixels.resize(std::size_t{y0 + got} * out.width * bytes_per_pixel(plan.layout));
  }
  jpeg_finish_decompress(&d.info);
  complete_pixels(out);
  return out;
}

DecodeResult jpeg_decode_turned(ByteView bytes, std::uint64_t budget, PixelTurn turn) {
  Decompressor d;
  DecodedImage out;
  ImageDecodeError refusal;
  bool refused = false;
  OutputPlan plan;
  std::vector<std::uint8_t> band, cmyk_band;
  std::uint32_t width = 0, height = 0;
  std::size_t pixel_bytes = 0;
  if (setjmp(d.err.jump) != 0) return fail(malformed(d.err.text));
  d.read_header(bytes, budget);
  plan = plan_output(d.info);
  width = d.info.image_width;
  height = d.info.image_height;
  pixel_bytes = bytes_per_pixel(plan.layout);
  if (auto st = plan_pixels(out, turn.swap ? height : width, turn.swap ? width : height, plan.layout, budget);
      !st) {
    refusal = std::move(st).error();
    refused = true;
  }
  if (refused) return fail(std::move(refusal));
  d.info.mem->max_memory_to_use = static_cast<long>(budget - std::uint64_t{width} * height * pixel_bytes);
  jpeg_start_decompress(&d.info);
  band.resize(std::size_t{width} * pixel_bytes * kTurnBandRows);
  if (plan.cmyk) cmyk_band.resize(std::size_t{width} * 4 * kTurnBandRows);
  while (d.info.output_scanline < height) {
    const std::uint32_t y0 = d.info.output_scanline;
    const std::uint32_t rows = std::min(kTurnBandRows, height - y0);
    std::uint8_t* target = plan.cmyk ? cmyk_band.data() : band.data();
    const std::size_t target_stride = std::size_t{width} * (plan.cmyk ? 4 : pixel_bytes);
    while (d.info.output_scanline < y0 + rows) {
      JSAMPROW lines[kTurnBandRows];
      const std::uint32_t done = d.info.output_scanline - y0;
      for (std::uint32_t b = done; b < rows; ++b) lines[b - done] = target + b * target_stride;
      jpeg_read_scanlines(&d.info, lines, rows - done);
    }
    if (plan.cmyk) {
      for (std::uint32_t b = 0; b < rows; ++b) {
        cmyk_to_rgb(cmyk_band.data() + b * target_stride, band.data() + b * std::size_t{width} * 3, width,
                    plan.inverted);
      }
    }
    // The whole picture is allocated once its first band has decoded, so a header over
    // a few bytes of data costs no pixel memory.
    if (out.pixels.empty()) out.pixels.resize(std::size_t{out.width} * out.height * pixel_bytes);
    if (pixel_bytes == 1) {
      place_band<1>(band.data(), rows, y0, width, height, turn, out);
    } else {
      place_band<3>(band.data(), rows, y0, width, height, turn, out);
    }
  }
  jpeg_finish_decompress(&d.info);
  return out;
}

}  // namespace tolv::image_detail
