/*
 * Tells what kind of document a file holds from its first bytes, and gives each kind its label and
 * MIME type. Known signatures are tried first; the extension matters only for ZIP data, where it
 * parts office documents from other archives. Bytes that match no signature are judged text or
 * unknown by their UTF-8 form. Labels and MIME types come from one table indexed by the kind's
 * numeric value.
 */
#include "print_core/document/document_kind.hpp"

#include <algorithm>
#include <array>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

struct KindNames {
  std::string_view label;
  std::string_view mime;
};

// Rows must stand in the order of the DocumentKind values, because lookups use the value as the
// index. A value past the last row makes at() throw std::out_of_range.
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

// Valid UTF-8 up to a last character that the end of the header cut off, with at least one
// byte before that character.
bool is_text_cut_at_end(std::string_view h) {
  // A UTF-8 character has at most four bytes, so a cut one leaves one to three. For a tail E2 82,
  // k = 1 meets a continuation byte and k = 2 finds the lead E2, which needs three bytes: one is
  // missing.
  for (std::size_t k = 1; k <= 3 && k < h.size(); ++k) {
    const std::size_t start = h.size() - k;
    const auto lead = static_cast<unsigned char>(h[start]);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      // Some leads narrow the second byte: E0 and F0 rule out overlong forms, ED surrogates, and
      // F4 values above U+10FFFF.
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    // ASCII and invalid leads leave need at 0 and end here, as does a character that is already
    // complete.
    if (k >= need) return false;
    for (std::size_t i = 1; i < k; ++i) {
      const auto b = static_cast<unsigned char>(h[start + i]);
      if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    return is_valid_utf8(h.substr(0, start));
  }
  return false;
}

DocumentKind text_or_unknown(std::string_view header) {
  // NUL is itself valid UTF-8, so it needs its own test to keep binary data from passing as text.
  if (header.find('\0') != std::string_view::npos) return DocumentKind::Unknown;
  if (is_valid_utf8(header) || is_text_cut_at_end(header)) return DocumentKind::Text;
  return DocumentKind::Unknown;
}

}  // namespace

std::string_view kind_label(DocumentKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)).label; }

std::string_view kind_mime(DocumentKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)).mime; }

bool is_raster_image_kind(DocumentKind kind) {
  const auto n = static_cast<std::uint8_t>(kind);
  // Relies on values 1 to 6 being the table rows from JPEG to TIFF; HEIC, at 7, stays outside.
  return n >= 1 && n <= 6;
}

bool has_image_signature(std::string_view bytes) {
  using namespace std::string_view_literals;
  // PDF counts as a match here; GIF, BMP and WebP do not. The sv suffix keeps the NUL bytes: as a
  // plain C string, the last entry would end after MM.
  static constexpr std::string_view kSignatures[] = {"%PDF-", "\xFF\xD8\xFF", "\x89PNG", "II*\0"sv, "MM\0*"sv};
  return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                     [&](std::string_view signature) { return bytes.substr(0, signature.size()) == signature; });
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
