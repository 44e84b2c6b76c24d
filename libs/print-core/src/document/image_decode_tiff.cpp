// TIFF through libtiff: the first directory. Plain strips of 8- or 16-bit grey or RGB (and
// 32-bit float RGB) are read as they are; every other layout goes through libtiff's RGBA
// reader, asked to keep the stored row and column order so orientation is applied once.
#include <fmt/format.h>

#include <algorithm>

#include "document/image_codecs.hpp"
#include "document/image_tiff_memory.hpp"

namespace tolv::image_detail {
namespace {

struct Fields {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t extra = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

Fields read_fields(TIFF* tif) {
  Fields f;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &f.orientation);
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric) == 0) {
    f.photometric = f.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t* types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &f.extra, &types);
  return f;
}

std::optional<PixelLayout> direct_layout(const Fields& f, bool tiled) {
  if (tiled || f.planar != PLANARCONFIG_CONTIG) return std::nullopt;
  const bool gray = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = f.photometric == PHOTOMETRIC_RGB;
  const int colour = gray ? 1 : rgb ? 3 : 0;
  if (colour == 0) return std::nullopt;
  const bool alpha = f.samples == colour + 1 && f.extra == 1;
  if (f.samples != colour && !alpha) return std::nullopt;
  if (f.format == SAMPLEFORMAT_UINT && f.bits == 8) {
    if (gray) return alpha ? PixelLayout::GrayAlpha8 : PixelLayout::Gray8;
    return alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  }
  if (f.format == SAMPLEFORMAT_UINT && f.bits == 16) {
    if (gray) return alpha ? PixelLayout::GrayAlpha16 : PixelLayout::Gray16;
    return alpha ? PixelLayout::Rgba16 : PixelLayout::Rgb16;
  }
  if (f.format == SAMPLEFORMAT_IEEEFP && f.bits == 32 && rgb)
    return alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  return std::nullopt;
}

void invert_min_is_white(DecodedImage& out) {
  const std::size_t step = channel_count(out.layout);  // only the grey sample is inverted
  if (bytes_per_sample(out.layout) == 1) {
    for (std::size_t i = 0; i < out.pixels.size(); i += step)
      out.pixels[i] = static_cast<std::uint8_t>(255 - out.pixels[i]);
  } else {
    for (std::size_t i = 0; i < out.pixels.size(); i += step * 2) {
      std::uint16_t v;
      std::memcpy(&v, &out.pixels[i], 2);
      v = static_cast<std::uint16_t>(0xFFFF - v);
      std::memcpy(&out.pixels[i], &v, 2);
    }
  }
}

// The request that makes libtiff's RGBA reader flip nothing: it folds the transposed
// orientations 5–8 onto 1–4 and turns only by mirroring.
std::uint16_t unflipped_request(std::uint16_t orientation) {
  if (orientation >= 5 && orientation <= 8) return static_cast<std::uint16_t>(orientation - 4);
  if (orientation >= 1 && orientation <= 4) return orientation;
  return ORIENTATION_TOPLEFT;
}

DecodeResult decode_rgba(TIFF* tif, TiffMemory& memory, const Fields& f, std::uint64_t budget) {
  char message[1024] = "";
  if (TIFFRGBAImageOK(tif, message) == 0)
    return fail(unsupported(fmt::format("unsupported TIFF layout: {}", message)));
  const bool alpha = f.extra > 0 || f.samples == 2 || f.samples == 4;
  const bool gray =
      !alpha && (f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE);
  // The RGBA buffer is needed while decoding whatever the final layout.
  DecodedImage rgba;
  if (auto st = allocate_pixels(rgba, f.width, f.height, PixelLayout::Rgba8, budget); !st)
    return fail(std::move(st).error());
  TIFFRGBAImage img;
  // Stop at the first unreadable strip or tile: a damaged file is an error, not a picture
  // with holes.
  if (TIFFRGBAImageBegin(&img, tif, 1, message) == 0) return fail(malformed(message));
  img.req_orientation = unflipped_request(f.orientation);
  // The RGBA reader multiplies unassociated alpha into RGB colours (grey it leaves alone);
  // undone below, so the colours come back as stored.
  const bool premultiplied_here = img.alpha == EXTRASAMPLE_UNASSALPHA && f.photometric == PHOTOMETRIC_RGB;
  const int got =
      TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(rgba.pixels.data()), f.width, f.height);
  TIFFRGBAImageEnd(&img);
  if (got == 0) return fail(malformed(memory.error));
  // Packed ABGR words are R, G, B, A bytes on a little-endian machine; spell it out anyway.
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    std::uint32_t word;
    std::memcpy(&word, &rgba.pixels[i], 4);
    rgba.pixels[i] = static_cast<std::uint8_t>(TIFFGetR(word));
    rgba.pixels[i + 1] = static_cast<std::uint8_t>(TIFFGetG(word));
    rgba.pixels[i + 2] = static_cast<std::uint8_t>(TIFFGetB(word));
    rgba.pixels[i + 3] = static_cast<std::uint8_t>(TIFFGetA(word));
    if (premultiplied_here && rgba.pixels[i + 3] != 0) {
      const unsigned a = rgba.pixels[i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        rgba.pixels[i + c] =
            static_cast<std::uint8_t>(std::min(255U, (rgba.pixels[i + c] * 255U + a / 2) / a));
      }
    }
  }
  if (alpha) return rgba;
  DecodedImage out;
  out.width = f.width;
  out.height = f.height;
  out.layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  const std::size_t keep = gray ? 1 : 3;
  out.pixels.resize(std::size_t{f.width} * f.height * keep);
  for (std::size_t i = 0, j = 0; i < rgba.pixels.size(); i += 4, j += keep) {
    std::memcpy(&out.pixels[j], &rgba.pixels[i], keep);
  }
  return out;
}

}  // namespace

HeaderResult tiff_header(ByteView bytes) {
  TiffMemory memory{bytes};
  TiffHandle tif = open_tiff_reader(memory, kImageDecodeBudgetBytes);
  if (!tif) return fail(malformed(memory.error));
  const Fields f = read_fields(tif.get());
  return ImageDimensions{f.width, f.height};
}

DecodeResult tiff_decode(ByteView bytes, std::uint64_t budget) {
  TiffMemory memory{bytes};
  TiffHandle tif = open_tiff_reader(memory, budget);
  if (!tif) return fail(malformed(memory.error));
  const Fields f = read_fields(tif.get());
  const auto layout = direct_layout(f, TIFFIsTiled(tif.get()) != 0);
  if (!layout) return decode_rgba(tif.get(), memory, f, budget);
  DecodedImage out;
  if (auto st = allocate_pixels(out, f.width, f.height, *layout, budget); !st)
    return fail(std::move(st).error());
  const std::size_t stride = std::size_t{f.width} * bytes_per_pixel(*layout);
  if (static_cast<std::size_t>(TIFFScanlineSize64(tif.get())) != stride)
    return fail(malformed("unexpected TIFF row size"));
  for (std::uint32_t y = 0; y < f.height; ++y) {
    if (TIFFReadScanline(tif.get(), out.pixels.data() + y * stride, y, 0) < 0)
      return fail(malformed(memory.error));
  }
  if (f.photometric == PHOTOMETRIC_MINISWHITE) invert_min_is_white(out);
  return out;
}

}  // namespace tolv::image_detail
