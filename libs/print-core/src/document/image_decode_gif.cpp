// GIF through giflib: the first frame, placed on the logical screen, as RGBA (areas the frame
// does not cover and its transparent index stay transparent). Later frames are not read.
#include <gif_lib.h>

#include <fmt/format.h>

#include <cstring>

#include "document/image_codecs.hpp"

namespace tolv::image_detail {
namespace {

// Cursor over the caller's bytes. It holds a view, not a copy, so the bytes must outlive the
// giflib handle that reads through it.
struct Reader {
  ByteView bytes;
  std::size_t pos = 0;
};

int on_read(GifFileType* gif, GifByteType* data, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  // At the end of the data this hands over what is left: with 10 bytes remaining and 256 asked
  // for, it returns 10, and giflib treats the short count as a read error. pos therefore never
  // passes the end.
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes.size() - reader->pos);
  std::memcpy(data, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// Owns the giflib handle and closes it on every return path. giflib keeps the address of reader,
// so an open Gif must not be copied or moved.
struct Gif {
  Reader reader;
  GifFileType* file = nullptr;
  int error = 0;
  explicit Gif(ByteView bytes) {
    // Set before DGifOpen, which already calls on_read for the signature and screen descriptor.
    reader.bytes = bytes;
    file = DGifOpen(&reader, on_read, &error);
  }
  ~Gif() {
    if (file != nullptr) DGifCloseFile(file, nullptr);
  }
  std::string error_text() const {
    // Without a handle, the only code is the one DGifOpen stored in error; later failures are
    // recorded in the handle.
    const int code = file != nullptr ? file->Error : error;
    const char* text = GifErrorString(code);
    return text != nullptr ? text : fmt::format("GIF error {}", code);
  }
};

}  // namespace

// Opening has already parsed the logical screen, so no record is read. The size is the screen's,
// not the first frame's.
HeaderResult gif_header(ByteView bytes) {
  Gif gif(bytes);
  if (gif.file == nullptr) return fail(malformed(gif.error_text()));
  return ImageDimensions{static_cast<std::uint32_t>(gif.file->SWidth),
                         static_cast<std::uint32_t>(gif.file->SHeight)};
}

DecodeResult gif_decode(ByteView bytes, std::uint64_t budget) {
  Gif gif(bytes);
  if (gif.file == nullptr) return fail(malformed(gif.error_text()));
  GifFileType* f = gif.file;
  DecodedImage out;
  // Rows are added as the frame's data arrives, so a bare screen header costs no pixel memory.
  if (auto st = plan_pixels(out, static_cast<std::uint32_t>(f->SWidth),
                            static_cast<std::uint32_t>(f->SHeight), PixelLayout::Rgba8, budget);
      !st) {
    return fail(std::move(st).error());
  }
  // Kept outside the loop because the graphics control extension comes before the image it applies
  // to. The default is -1, which no pixel index equals.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(f, &type) == GIF_ERROR) return fail(malformed(gif.error_text()));
    if (type == TERMINATE_RECORD_TYPE) return fail(malformed("GIF holds no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(f, &code, &ext) == GIF_ERROR) return fail(malformed(gif.error_text()));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed before the next record type can be read.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(f, &ext) == GIF_ERROR) return fail(malformed(gif.error_text()));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(f) == GIF_ERROR) return fail(malformed(gif.error_text()));
    const GifImageDesc& desc = f->Image;
    // A frame's own colour table takes precedence over the screen's.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : f->SColorMap;
    if (map == nullptr) return fail(malformed("GIF frame has no colour table"));
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
      return fail(malformed("GIF frame has invalid bounds"));
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced frames arrive in four passes of rows.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(desc.Height));
    if (desc.Interlace) {
      // For 10 rows the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9.
      constexpr int kStart[4] = {0, 4, 2, 1};
      constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    for (int row : order) {
      if (DGifGetLine(f, line.data(), desc.Width) == GIF_ERROR) return fail(malformed(gif.error_text()));
      const int y = desc.Top + row;
      // The line was still read, as the compressed data is sequential. Skipping rather than
      // stopping matters for interlaced frames, whose later passes return to rows higher up.
      if (y >= f->SHeight) continue;
      std::uint8_t* pixels_of_row = pixel_row(out, static_cast<std::uint32_t>(y));
      for (int x = 0; x < desc.Width; ++x) {
        const int sx = desc.Left + x;
        // With a screen 100 wide, Left 90 and Width 20, this stops at x = 10, after ten pixels.
        if (sx >= f->SWidth) break;
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = pixels_of_row + std::size_t(sx) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    complete_pixels(out);
    return out;
  }
}

}  // namespace tolv::image_detail
