#include "print_core/document/image_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "document/image_tiff_memory.hpp"

extern "C" {
#include <jpeglib.h>
}

namespace tolv {
namespace {

using image_detail::TiffHandle;
using image_detail::TiffMemory;

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void on_jpeg_error(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->text);
  std::longjmp(err->jump, 1);
}

struct Compressor {
  jpeg_compress_struct info{};
  JpegError err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  Compressor() {
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_jpeg_error;
    err.text[0] = '\0';
  }
  ~Compressor() {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

EncodedImage encode_jpeg_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                              int components, int quality) {
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    return fail(ImageEncodeError{fmt::format("JPEG cannot hold {}x{} pixels", width, height)});
  }
  Compressor c;
  std::vector<std::uint8_t> out;
  if (setjmp(c.err.jump) != 0) return fail(ImageEncodeError{c.err.text});
  jpeg_create_compress(&c.info);
  jpeg_mem_dest(&c.info, &c.buffer, &c.size);
  c.info.image_width = width;
  c.info.image_height = height;
  c.info.input_components = components;
  c.info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&c.info, TRUE);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  while (c.info.next_scanline < c.info.image_height) {
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(pixels + c.info.next_scanline * stride)};
    jpeg_write_scanlines(&c.info, row, 1);
  }
  jpeg_finish_compress(&c.info);
  out.assign(c.buffer, c.buffer + c.size);
  return out;
}

}  // namespace

EncodedImage encode_jpeg(const RgbImage& image, int quality) {
  if (image.pixels.size() < std::size_t{image.width} * image.height * 3) {
    return fail(ImageEncodeError{"pixel buffer shorter than the image"});
  }
  return encode_jpeg_rows(image.pixels.data(), image.width, image.height, 3, quality);
}

EncodedImage encode_jpeg_gray(const DecodedImage& image, int quality) {
  if (image.layout != PixelLayout::Gray8) return fail(ImageEncodeError{"grey JPEG needs 8-bit grey pixels"});
  if (image.pixels.size() < std::size_t{image.width} * image.height) {
    return fail(ImageEncodeError{"pixel buffer shorter than the image"});
  }
  return encode_jpeg_rows(image.pixels.data(), image.width, image.height, 1, quality);
}

EncodedImage encode_tiff(const DecodedImage& image) {
  const std::size_t stride = std::size_t{image.width} * bytes_per_pixel(image.layout);
  if (image.width == 0 || image.height == 0 || image.pixels.size() < stride * image.height) {
    return fail(ImageEncodeError{"image has no pixels to write"});
  }
  std::vector<std::uint8_t> out;
  TiffMemory memory;
  memory.output = &out;
  TiffHandle tif = image_detail::open_tiff_writer(memory);
  if (!tif) return fail(ImageEncodeError{memory.error});
  const auto channels = static_cast<std::uint16_t>(channel_count(image.layout));
  const bool floats = bytes_per_sample(image.layout) == 4;
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bytes_per_sample(image.layout) * 8));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, is_gray(image.layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (has_alpha(image.layout)) {
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<std::uint8_t> row(stride);  // libtiff may scribble on the row it is given
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(row.data(), image.pixels.data() + y * stride, stride);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return fail(ImageEncodeError{memory.error});
  }
  if (TIFFFlush(t) == 0) return fail(ImageEncodeError{memory.error});
  tif.reset();
  return out;
}

}  // namespace tolv
