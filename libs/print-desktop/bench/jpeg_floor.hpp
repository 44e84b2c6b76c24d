// The floor of the scan benchmarks: libjpeg-turbo called as plainly as a program of its own
// would, decoding (optionally at a scale of 1/2, 1/4 or 1/8) to RGB and encoding RGB.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace jpeg_floor {

// Rows run from top to bottom without padding, three bytes a pixel. floor_encode relies on rgb
// holding width * height * 3 bytes.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The standard error manager ends the process on a fatal error, so the input must be a readable
// JPEG. The source reads straight from the string, which must outlive the decoding.
inline Pixels floor_decode(const std::string& jpeg, unsigned scale_denominator) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  // These settings must follow the header, which resets them to defaults, and precede the start,
  // which fixes the output size.
  info.out_color_space = JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = scale_denominator;
  jpeg_start_decompress(&info);
  Pixels out;
  // libjpeg rounds scaled sizes up: 2480 x 3508 at 1/8 gives 310 x 439.
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  std::vector<JSAMPROW> rows(out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgb.data() + std::size_t{y} * out.width * 3;
  // One call may return fewer rows than asked for, so the loop resumes at output_scanline.
  while (info.output_scanline < out.height) {
    jpeg_read_scanlines(&info, rows.data() + info.output_scanline, out.height - info.output_scanline);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

inline std::string floor_encode(const Pixels& image, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  // A null buffer makes libjpeg allocate and grow the output itself; the caller must free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first, and quality afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPROW> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = const_cast<JSAMPLE*>(image.rgb.data() + std::size_t{y} * image.width * 3);
  }
  while (info.next_scanline < image.height) {
    jpeg_write_scanlines(&info, rows.data() + info.next_scanline, image.height - info.next_scanline);
  }
  jpeg_finish_compress(&info);
  // Buffer and size are final only after finishing, and the copy must precede the free.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

}  // namespace jpeg_floor
