/*
 * Finds the orientation recorded in an image file without decoding any pixels. The JPEG, PNG and
 * WebP walkers step through the container's segments or chunks to the Exif block, and all of them
 * hand it to the TIFF parser, which also reads TIFF files directly. Missing, damaged or
 * out-of-range data yields Upright, so callers have no error to handle.
 */
#include "print_core/document/exif_orientation.hpp"

#include <cstring>
#include <string_view>

namespace tolv {
namespace {

// Each byte is widened before its shift, so a high byte of 0x80 or more cannot overflow a signed
// int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

ExifOrientation from_value(std::uint32_t value) {
  // The cast needs the enumerators to carry the Exif numbers 1 to 8.
  if (value >= 1 && value <= 8) return static_cast<ExifOrientation>(value);
  return ExifOrientation::Upright;
}

// The "Exif" prefix is optional here: the PNG and WebP walkers pass their chunk on without
// checking for it. TIFF offsets count from the byte after the prefix, so it has to be cut off
// first.
ExifOrientation from_exif_payload(ByteView payload) {
  constexpr std::string_view kExifHeader("Exif\0\0", 6);
  if (payload.size() >= kExifHeader.size() &&
      std::memcmp(payload.data(), kExifHeader.data(), kExifHeader.size()) == 0) {
    payload = payload.subspan(kExifHeader.size());
  }
  return parse_tiff_orientation(payload);
}

ExifOrientation jpeg_orientation(ByteView bytes) {
  // Walk the markers before the first scan; the Exif block is an APP1 segment.
  std::size_t pos = 2;
  while (pos + 4 <= bytes.size()) {
    if (bytes[pos] != 0xFF) return ExifOrientation::Upright;
    const std::uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker. With length 16 the payload is 14
    // bytes at pos + 4, and the next marker is at pos + 18.
    const std::size_t length = (std::size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    if (length < 2 || pos + 2 + length > bytes.size()) break;
    if (marker == 0xE1) {
      ByteView payload = bytes.subspan(pos + 4, length - 2);
      // APP1 also carries other data, such as XMP, so a segment without the prefix is stepped over
      // and the walk goes on.
      if (payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
        return from_exif_payload(payload);
      }
    }
    pos += 2 + length;
  }
  return ExifOrientation::Upright;
}

ExifOrientation png_orientation(ByteView bytes) {
  std::size_t pos = 8;
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t length = be32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    // Compared by subtraction, which cannot wrap because the loop condition guarantees the eight
    // header bytes.
    if (length > bytes.size() - pos - 8) break;
    if (std::memcmp(type, "eXIf", 4) == 0) return from_exif_payload(bytes.subspan(pos + 8, length));
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    if (bytes.size() - pos - 8 - length < 4) break;
    // Length, type, data and CRC: an IHDR of 13 bytes at 8 puts the next chunk at 8 + 8 + 13 + 4 =
    // 33.
    pos += 8 + std::size_t{length} + 4;
  }
  return ExifOrientation::Upright;
}

ExifOrientation webp_orientation(ByteView bytes) {
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t length = le32(bytes.data() + pos + 4);
    if (length > bytes.size() - pos - 8) break;
    if (std::memcmp(bytes.data() + pos, "EXIF", 4) == 0)
      return from_exif_payload(bytes.subspan(pos + 8, length));
    // RIFF pads odd chunks to an even size: length 5 advances 8 + 5 + 1 = 14 bytes.
    pos += 8 + std::size_t{length} + (length & 1U);
  }
  return ExifOrientation::Upright;
}

}  // namespace

ExifOrientation parse_tiff_orientation(ByteView block) {
  if (block.size() < 8) return ExifOrientation::Upright;
  bool little;
  if (block[0] == 'I' && block[1] == 'I') {
    little = true;
  } else if (block[0] == 'M' && block[1] == 'M') {
    little = false;
  } else {
    return ExifOrientation::Upright;
  }
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? (std::uint32_t{block[at + 1]} << 8) | block[at]
                  : (std::uint32_t{block[at]} << 8) | block[at + 1];
  };
  auto u32 = [&](std::size_t at) { return little ? le32(block.data() + at) : be32(block.data() + at); };
  if (u16(2) != 42) return ExifOrientation::Upright;
  const std::uint32_t ifd = u32(4);
  // The first test keeps the subtraction from wrapping; the second leaves room for the entry
  // count.
  if (ifd > block.size() || block.size() - ifd < 2) return ExifOrientation::Upright;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{i} * 12;
    if (entry + 12 > block.size()) break;
    if (u16(entry) != 0x0112) continue;
    const std::uint32_t type = u16(entry + 2);
    // A SHORT fills the first two bytes of the four-byte field. Big-endian 00 06 00 00 gives 6
    // this way, but 393216 if read as a LONG.
    if (type == 3) return from_value(u16(entry + 8));  // SHORT, stored in the value field
    if (type == 4) return from_value(u32(entry + 8));  // LONG, tolerated
    return ExifOrientation::Upright;
  }
  return ExifOrientation::Upright;
}

ExifOrientation read_recorded_orientation(ByteView bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return jpeg_orientation(bytes);
    case ImageFormat::Png:
      return png_orientation(bytes);
    case ImageFormat::Webp:
      return webp_orientation(bytes);
    case ImageFormat::Tiff:
      return parse_tiff_orientation(bytes);
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
      return ExifOrientation::Upright;
  }
  return ExifOrientation::Upright;
}

}  // namespace tolv
