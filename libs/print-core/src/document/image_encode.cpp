/*
 * Turns pixel buffers into JPEG or TIFF bytes held in a vector. The JPEG entry points check the
 * buffer length and then meet in one template, which pulls rows from a callback and hands them to
 * libjpeg in batches. The compressed bytes reach the vector through a custom destination, and a
 * libjpeg error jumps back into the template to become an ordinary failed result. TIFF goes
 * through libtiff on an in-memory handle, with the tags set before the rows are written.
 */
#include "print_core/document/image_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "document/image_tiff_memory.hpp"

extern "C" {
#include <jpeglib.h>
}

namespace tolv {
namespace {

using image_detail::TiffHandle;
using image_detail::TiffMemory;

// The libjpeg error manager with a jump target and message behind it. The base must stay the first
// member, because the handler casts the base pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, and its default ends the process. The message is
// formatted before the jump, while libjpeg's state is still at hand, and the setjmp branch in
// encode_jpeg_rows reads it.
void on_jpeg_error(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->text);
  std::longjmp(err->jump, 1);
}

// libjpeg writes straight into the result vector, which grows by doubling from a guess.
struct VectorDestination {
  // Must stay first, since the callbacks cast info->dest back to this struct.
  jpeg_destination_mgr base{};
  std::vector<std::uint8_t>* out = nullptr;
};

void start_vector(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  dest->base.next_output_byte = dest->out->data();
  dest->base.free_in_buffer = dest->out->size();
}

// libjpeg calls this when the buffer is completely full and ignores free_in_buffer, so the whole
// old size counts as used. A 16384-byte vector becomes 32768, with writing resumed at offset
// 16384. The pointer is taken anew because resize may move the storage. Doubling needs a size
// above zero, which the first guess provides.
boolean grow_vector(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->base.next_output_byte = dest->out->data() + used;
  dest->base.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

// Cuts off the unused tail: a 32768-byte vector with 12768 bytes free ends at 20000. Until this
// has run, the vector's size is capacity handed to libjpeg and not the length of the JPEG.
void finish_vector(j_compress_ptr info) {
  auto* dest = reinterpret_cast<VectorDestination*>(info->dest);
  dest->out->resize(dest->out->size() - dest->base.free_in_buffer);
}

// Owns the libjpeg state and releases it on every way out. The struct starts zeroed, so destroying
// it is also valid if creation never finished. info points into err, so an object must not be
// copied or moved.
struct Compressor {
  jpeg_compress_struct info{};
  JpegError err{};
  VectorDestination dest;
  Compressor() {
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_jpeg_error;
    err.text[0] = '\0';
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
};

// Rows handed to libjpeg per call.
constexpr std::uint32_t kRowsPerWrite = 16;
// A first guess of the JPEG's size: a tenth of the samples, at least 16 KiB.
constexpr std::size_t kMinOutputGuessBytes = 16 * 1024;

// `row(y, scratch)` gives the samples of row y, either its own or written into `scratch`
// (width × components bytes).
template <class RowSource>
EncodedImage encode_jpeg_rows(std::uint32_t width, std::uint32_t height, int components, int quality,
                              RowSource row) {
  // 65500 is libjpeg's own limit per side. Checking here gives a message with the size in it and
  // keeps empty images out.
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    return fail(ImageEncodeError{fmt::format("JPEG cannot hold {}x{} pixels", width, height)});
  }
  Compressor c;
  // Both vectors and the compressor are declared above setjmp, so a jump back skips no destructor
  // and the early return still frees them.
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> scratch;
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  // Has to be armed before the first libjpeg call that can fail. It yields zero when set and
  // nonzero when on_jpeg_error jumps here.
  if (setjmp(c.err.jump) != 0) return fail(ImageEncodeError{c.err.text});
  jpeg_create_compress(&c.info);
  // For 1000x1000 RGB the guess is 300000 bytes; 100x100 RGB would give 3000 and is raised to
  // 16384. The destination is attached after jpeg_create_compress because that call clears the
  // struct, keeping only err and client_data.
  out.resize(std::max(kMinOutputGuessBytes, stride * height / 10));
  c.dest.out = &out;
  c.dest.base.init_destination = start_vector;
  c.dest.base.empty_output_buffer = grow_vector;
  c.dest.base.term_destination = finish_vector;
  c.info.dest = &c.dest.base;
  c.info.image_width = width;
  c.info.image_height = height;
  c.info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  c.info.input_components = components;
  // The defaults are chosen from in_color_space, so the input format must be set first; the
  // quality then replaces the default tables.
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&c.info, TRUE);
  // One slot for each row of a batch, because libjpeg reads all the rows of a call together.
  scratch.resize(stride * kRowsPerWrite);
  while (c.info.next_scanline < c.info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which drives the loop. An image 20 rows high
    // goes out as 16 rows and then 4.
    const std::uint32_t first = c.info.next_scanline;
    const std::uint32_t count = std::min(kRowsPerWrite, height - first);
    JSAMPROW rows[kRowsPerWrite];
    for (std::uint32_t i = 0; i < count; ++i) {
      // libjpeg's row type is not const, but the compressor only reads the samples.
      rows[i] = const_cast<JSAMPLE*>(row(first + i, scratch.data() + i * stride));
    }
    jpeg_write_scanlines(&c.info, rows, count);
  }
  jpeg_finish_compress(&c.info);
  return out;
}

EncodedImage encode_jpeg_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                              int components, int quality) {
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  // The rows are already in the layout libjpeg wants, so the callback points into the pixels and
  // leaves scratch alone.
  return encode_jpeg_rows(width, height, components, quality,
                          [&](std::uint32_t y, std::uint8_t*) { return pixels + y * stride; });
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

// Gives a three-component JPEG for either layout. RGB rows pass through uncopied, while grey rows
// are widened one at a time, so no full RGB copy is made.
EncodedImage encode_jpeg_rgb(const DecodedImage& image, int quality) {
  const std::size_t pixel_bytes = image.layout == PixelLayout::Gray8 ? 1 : 3;
  if (image.layout != PixelLayout::Gray8 && image.layout != PixelLayout::Rgb8) {
    return fail(ImageEncodeError{"colour JPEG needs 8-bit grey or RGB pixels"});
  }
  if (image.pixels.size() < std::size_t{image.width} * image.height * pixel_bytes) {
    return fail(ImageEncodeError{"pixel buffer shorter than the image"});
  }
  const std::size_t stride = std::size_t{image.width} * pixel_bytes;
  const std::uint8_t* pixels = image.pixels.data();
  if (pixel_bytes == 3) return encode_jpeg_rows(pixels, image.width, image.height, 3, quality);
  return encode_jpeg_rows(image.width, image.height, 3, quality, [&](std::uint32_t y, std::uint8_t* scratch) {
    const std::uint8_t* grey = pixels + y * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      scratch[x * 3] = scratch[x * 3 + 1] = scratch[x * 3 + 2] = grey[x];
    }
    return static_cast<const std::uint8_t*>(scratch);
  });
}

// The output vector and memory are declared before the handle, so on an early return the handle
// goes first, while what it writes to still exists.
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
  // A 4-byte sample is taken to be a float; narrower samples are unsigned integers.
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, is_gray(image.layout) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (has_alpha(image.layout)) {
    // Marks the extra channel as plain alpha, with colours not multiplied by it.
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // The predictor tag belongs to the LZW codec, so libtiff knows it only once the compression is
  // set. The default strip size depends on the row's byte size and therefore comes after the size
  // and sample tags.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<std::uint8_t> row(stride);  // libtiff may scribble on the row it is given
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(row.data(), image.pixels.data() + y * stride, stride);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return fail(ImageEncodeError{memory.error});
  }
  // Flushing explicitly brings out a late write error, which closing could not return.
  if (TIFFFlush(t) == 0) return fail(ImageEncodeError{memory.error});
  // The handle is let go before out is moved into the result, so nothing is written to a vector
  // already emptied.
  tif.reset();
  return out;
}

}  // namespace tolv
