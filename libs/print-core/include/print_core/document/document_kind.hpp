// Document kinds of files chosen for printing: what a file is, named from its first bytes
// and its extension, with the label and MIME type the inspection card shows.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolv {

enum class DocumentKind : std::uint8_t {
  Pdf = 0,
  Jpeg = 1,
  Png = 2,
  Gif = 3,
  Bmp = 4,
  Webp = 5,
  Tiff = 6,
  Heic = 7,
  Text = 8,
  Office = 9,
  Archive = 10,
  Unknown = 11,
};

std::string_view kind_label(DocumentKind kind);
std::string_view kind_mime(DocumentKind kind);
// JPEG, PNG, GIF, BMP, WebP and TIFF.
bool is_raster_image_kind(DocumentKind kind);

// `extension` comes ASCII lower-cased and without the dot; it may be empty. The first
// matching signature wins; ZIP files are told apart by extension, anything else by a text test.
DocumentKind detect_document_kind(std::string_view header, std::string_view extension);

// Whether the bytes begin like a PDF, JPEG, PNG or TIFF file: the short signatures (PNG by its
// first four bytes) that a saved scan or an interrupted capture is known by.
bool has_image_signature(std::string_view bytes);

}  // namespace tolv
