#include "print_core/document/document_kind.hpp"

#include <array>

#include "document/utf8_lossy.hpp"

namespace tolv {
namespace {

struct KindNames {
  std::string_view label;
  std::string_view mime;
};

constexpr std::array<KindNames, 12> kKindNames{{
    {"PDF Document", "application/pdf"},
    {"JPEG Image", "image/jpeg"},
    {"PNG Image", "image/png"},
    {"GIF Image", "image/gif"},
    {"BMP Image", "image/bmp"},
    {"WebP Image", "image/webp"},
    {"TIFF Image", "image/tiff"},
    {"HEIC Photo", "image/heic"},
    {"Plain Text", "text/plain"},
    {"Office Document", "application/octet-stream"},
    {"Archive", "application/zip"},
    {"Unknown File", "application/octet-stream"},
}};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool is_office_extension(std::string_view ext) {
  return ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" || ext == "ods" || ext == "odp";
}

DocumentKind text_or_unknown(std::string_view header) {
  if (header.find('\0') != std::string_view::npos) return DocumentKind::Unknown;
  const auto check = document_detail::check_utf8(header);
  if (check.valid) return DocumentKind::Text;
  // A header cut in the middle of a character is still text.
  if (check.truncated_at_end && check.valid_up_to > 0) return DocumentKind::Text;
  return DocumentKind::Unknown;
}

}  // namespace

std::string_view kind_label(DocumentKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)).label; }

std::string_view kind_mime(DocumentKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)).mime; }

bool is_raster_image_kind(DocumentKind kind) {
  const auto n = static_cast<std::uint8_t>(kind);
  return n >= 1 && n <= 6;
}

DocumentKind detect_document_kind(std::string_view header, std::string_view extension) {
  using namespace std::string_view_literals;
  const std::size_t n = header.size();
  if (n == 0) return DocumentKind::Unknown;
  if (starts_with(header, "%PDF-")) return DocumentKind::Pdf;
  if (starts_with(header, "\xFF\xD8\xFF")) return DocumentKind::Jpeg;
  if (starts_with(header, "\x89PNG\r\n\x1A\n")) return DocumentKind::Png;
  if (starts_with(header, "GIF87a") || starts_with(header, "GIF89a")) return DocumentKind::Gif;
  if (starts_with(header, "BM")) return DocumentKind::Bmp;
  if (n >= 12 && header.substr(0, 4) == "RIFF" && header.substr(8, 4) == "WEBP") return DocumentKind::Webp;
  if (starts_with(header, "II*\0"sv) || starts_with(header, "MM\0*"sv)) return DocumentKind::Tiff;
  if (n >= 12 && header.substr(4, 4) == "ftyp") {
    const auto brand = header.substr(8, 4);
    if (brand == "mif1" || brand == "msf1" || brand == "heic" || brand == "heix" || brand == "hevc") {
      return DocumentKind::Heic;
    }
  }
  if (starts_with(header, "PK\x03\x04"sv)) {
    return is_office_extension(extension) ? DocumentKind::Office : DocumentKind::Archive;
  }
  return text_or_unknown(header);
}

}  // namespace tolv
