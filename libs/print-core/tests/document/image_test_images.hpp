// Small images made in memory for the image tests: lossless files of every decoded format
// built with the codec libraries, EXIF orientation patched into JPEGs, and bare headers.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "print_core/document/image_decode.hpp"
#include "print_core/document/image_encode.hpp"

namespace tolv::test_images {

using Bytes = std::vector<std::uint8_t>;

// A w × h image whose pixel (x, y) has distinct channels, in `layout` (8-bit layouts only).
inline DecodedImage pattern(std::uint32_t w, std::uint32_t h, PixelLayout layout) {
  // Fills a buffer by formula rather than at random, so a decoder test can work out the value
  // expected at a coordinate without keeping the source image.
  DecodedImage img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  // One byte is reserved per channel, which is why a 16-bit layout would end up with half the
  // bytes it needs.
  const std::size_t channels = channel_count(layout);
  img.pixels.resize(std::size_t{w} * h * channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The sum wraps modulo 256. Pixel (1, 2), channel 1 gives 40 + 14 + 90 + 3 = 147. Channel
        // offsets are 0, 90, 180 and 270, the last wrapping to 14, so four channels still differ.
        // Along a row the values repeat after 32 pixels, since 32 × 40 is a multiple of 256.
        img.pixels[(std::size_t{y} * w + x) * channels + c] =
            static_cast<std::uint8_t>(x * 40 + y * 7 + c * 90 + 3);
      }
    }
  }
  return img;
}

// libpng write callback. The io pointer is the `Bytes` that png_of registers, so that vector has
// to stay alive and in place until png_write_end has returned.
inline void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// PNG of 8- or 16-bit samples (16-bit pixels given native-endian, as DecodedImage holds them).
inline Bytes png_of(const DecodedImage& img, bool interlaced = false) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_write_to, nullptr);
  // RGB is the starting value, and the switch changes it for one, two or four channels, so a
  // three-channel layout takes the default branch.
  int type = PNG_COLOR_TYPE_RGB;
  switch (channel_count(img.layout)) {
    case 1:
      type = PNG_COLOR_TYPE_GRAY;
      break;
    case 2:
      type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case 4:
      type = PNG_COLOR_TYPE_RGB_ALPHA;
      break;
    default:
      break;
  }
  const int depth = static_cast<int>(bytes_per_sample(img.layout) * 8);
  png_set_IHDR(png, info, img.width, img.height, depth, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first; this swap turns the samples of a little-endian host
  // into that order. It comes after png_write_info because it concerns the pixel rows, not the
  // header chunks.
  if (depth == 16) png_set_swap(png);
  const std::size_t stride = std::size_t{img.width} * bytes_per_pixel(img.layout);
  std::vector<std::uint8_t> copy = img.pixels;  // libpng may swap bytes in place
  // libpng wants one pointer per row. With the whole image at hand, png_write_image runs all the
  // Adam7 passes itself, so interlaced and plain files share this path.
  std::vector<png_bytep> rows(img.height);
  for (std::uint32_t y = 0; y < img.height; ++y) rows[y] = copy.data() + y * stride;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// giflib output callback. Returning the full length reports success; a smaller number would be
// taken as a failed write.
inline int gif_write_to(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// GIF of palette indices into `colours` (RGB triples, a power of two of them); `transparent`
// is an index or -1.
inline Bytes gif_of(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices,
                    const std::vector<GifColorType>& colours, int transparent) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to, &error);
  // GifMakeMapObject refuses a count that is not a power of two. It copies the colours, and the
  // map it returns is released at the end of this function.
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // The version has to be chosen before the screen descriptor, because the signature is written
  // along with it. The transparency extension below belongs to GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 8, 0, map);
  if (transparent >= 0) {
    // Zeroed fields leave no delay and no disposal method, so only transparency is set. The
    // extension applies to the image that follows it and must be written before the image
    // descriptor.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
  std::vector<GifPixelType> line(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    // EGifPutLine takes a mutable line and may mask its values, so each row is copied out of the
    // const input first.
    std::memcpy(line.data(), indices.data() + y * w, w);
    EGifPutLine(gif, line.data(), static_cast<int>(w));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Only a GIF header declaring w × h (no image data), to test header checks cheaply.
inline Bytes gif_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  // Sizes are 16-bit, low byte first: a width of 300 becomes 0x2C, 0x01. Values above 65535 lose
  // their upper bits.
  out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
  out.push_back(static_cast<std::uint8_t>(h & 0xFF));
  out.push_back(static_cast<std::uint8_t>(h >> 8));
  // Packed flags, background index and aspect ratio, all zero; the flags thereby say that no
  // global colour table follows.
  out.insert(out.end(), {0, 0, 0});
  return out;
}

inline Bytes webp_lossless_of(const DecodedImage& img) {
  // The encoder allocates the output and hands over ownership, hence the copy and WebPFree. A
  // failed encode returns size 0, which yields an empty vector.
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (img.layout == PixelLayout::Rgba8) {
    size = WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width),
                                  static_cast<int>(img.height), static_cast<int>(img.width * 4), &data);
  } else {
    // Anything other than Rgba8 is read as packed three-byte pixels, so the caller has to pass
    // Rgb8 here.
    size = WebPEncodeLosslessRGB(img.pixels.data(), static_cast<int>(img.width), static_cast<int>(img.height),
                                 static_cast<int>(img.width * 3), &data);
  }
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

// Writes the low `bytes` bytes of `v`, lowest first: 54 in four bytes becomes 36 00 00 00 in hex.
// `bytes` may be at most 4, as a shift by 32 or more is undefined for this type.
inline void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 24-bit BMP of an Rgb8 image, bottom-up, or top-down (stored with a negative height).
inline Bytes bmp_of(const DecodedImage& img, bool top_down = false) {
  // BMP rows are padded to a multiple of four bytes. Width 5 needs 15 bytes and gets (15 + 3) & ~3
  // = 16; width 4 needs 12 and stays at 12.
  const std::uint32_t stride = (img.width * 3 + 3) & ~3U;
  Bytes out = {'B', 'M'};
  // Pixels start at byte 54, after the 14-byte file header and the 40-byte info header, so the
  // file size is 54 plus the padded rows.
  put_le(out, 54 + stride * img.height, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, img.width, 4);
  // Unsigned subtraction yields the two's complement of the height: 2 is stored as 0xFFFFFFFE,
  // which a reader takes as the signed value -2.
  put_le(out, top_down ? 0U - img.height : img.height, 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, stride * img.height, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  for (std::uint32_t i = 0; i < img.height; ++i) {
    // File row `i` maps to an image row. In a bottom-up file of height 3, rows 2, 1, 0 are written
    // in that order.
    const std::uint32_t row = top_down ? i : img.height - 1 - i;
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.pixels.data() + (std::size_t{row} * img.width + x) * 3;
      // BMP stores each pixel as blue, green, red.
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    for (std::uint32_t pad = img.width * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

inline Bytes jpeg_of(const RgbImage& img, int quality = 95) { return encode_jpeg(img, quality).value(); }

// A copy of the JPEG with an APP1 Exif segment (big-endian TIFF block) recording `orientation`.
inline Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation) {
  // The block is 8 header bytes, 2 for the entry count, 12 for the entry and 4 for the next-IFD
  // offset, 26 in all. A SHORT sits in the first two bytes of its four-byte value field, so the
  // padding zeros follow the orientation.
  const Bytes tiff = {'M',
                      'M',
                      0,
                      42,
                      0,
                      0,
                      0,
                      8,  // header, IFD at 8
                      0,
                      1,  // one entry
                      0x01,
                      0x12,
                      0,
                      3,
                      0,
                      0,
                      0,
                      1,  // Orientation, SHORT, 1
                      static_cast<std::uint8_t>(orientation >> 8),
                      static_cast<std::uint8_t>(orientation),
                      0,
                      0,
                      0,
                      0,
                      0,
                      0};  // no next IFD
  // A JPEG segment length counts its own two bytes and the six of "Exif\0\0" but not the marker: 2
  // + 6 + 26 = 34.
  const std::size_t length = 2 + 6 + tiff.size();
  Bytes out = {0xFF,
               0xD8,
               0xFF,
               0xE1,
               static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length),
               'E',
               'x',
               'i',
               'f',
               0,
               0};
  for (std::uint8_t b : tiff) out.push_back(b);
  // Copying starts at 2 because the start-of-image marker has already been written; the new
  // segment thus comes ahead of all the original ones.
  for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
  return out;
}

inline RgbImage solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage img{w, h, {}};
  img.pixels.resize(std::size_t{w} * h * 3);
  // The buffer length is a multiple of 3, so `i + 2` stays in range, and an empty image skips the
  // loop.
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return img;
}

}  // namespace tolv::test_images

#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tolv::test_images {

// Choices for tiff_of. `bilevel` is tested before `tiled`, so setting both gives a bilevel file
// written by scanlines.
struct TiffOptions {
  bool tiled = false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool bilevel = false;  // 1-bit min-is-white G4 from a Gray8 image (< 128 is black)
};

// The last sample of an Rgba8 or GrayAlpha8 image is marked as unassociated alpha.
inline void mark_alpha(TIFF* t, const DecodedImage& img) {
  // Call this after the samples per pixel are set, because libtiff checks the number of extra
  // samples against that count.
  if (!has_alpha(img.layout)) return;
  const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
}

// A TIFF written by libtiff itself (8-bit images), through a temporary file.
inline Bytes tiff_of(const DecodedImage& img, TiffOptions options) {
  // mkstemp replaces the X characters in place, so the path must be a writable array. It also
  // creates the file, which reserves the name; the descriptor is closed because libtiff opens the
  // file again by name.
  char path[] = "/tmp/tolv-tiff-XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  const auto channels = static_cast<std::uint16_t>(channel_count(img.layout));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, options.bilevel ? 1 : 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, options.orientation);
  if (options.bilevel) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Eight pixels share a byte, rounded up: width 10 takes (10 + 7) / 8 = 2 bytes.
    const std::size_t stride = (img.width + 7) / 8;
    std::vector<std::uint8_t> row(stride);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (std::uint32_t x = 0; x < img.width; ++x) {
        // The leftmost pixel is the highest bit. At x = 10 this sets 0x80 >> 2 = 0x20 in byte 1.
        // With min-is-white a set bit is black, so the zero-filled row starts out white.
        if (img.pixels[std::size_t{y} * img.width + x] < 128)
          row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  } else if (options.tiled) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    mark_alpha(t, img);
    // TIFF requires tile sides to be multiples of 16, so this is the smallest tile, and small
    // images still span several.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(16 * 16 * channels);
    for (std::uint32_t ty = 0; ty < img.height; ty += 16) {
      for (std::uint32_t tx = 0; tx < img.width; tx += 16) {
        // Tiles are written at full size even at the image edge. For width 20 the second tile
        // holds columns 16 to 19 and the rest must be zero, not left over from the tile before.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = ty; y < std::min(ty + 16, img.height); ++y) {
          for (std::uint32_t x = tx; x < std::min(tx + 16, img.width); ++x) {
            std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * channels],
                        &img.pixels[(std::size_t{y} * img.width + x) * channels], channels);
          }
        }
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    const std::size_t stride = std::size_t{img.width} * channels;
    std::vector<std::uint8_t> row(stride);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      std::memcpy(row.data(), img.pixels.data() + y * stride, stride);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  }
  // Closing writes the directory and any buffered data, so the file can be read back only after
  // this.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return out;
}

}  // namespace tolv::test_images
