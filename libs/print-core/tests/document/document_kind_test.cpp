/*
 * Pins how the first bytes of a file and its extension decide the document kind, and what label,
 * MIME type and raster flag a kind carries. A recognised signature outranks a contradicting
 * extension, as when PDF bytes come with "txt". The extension settles the matter for the same
 * ZIP-based bytes, which are Office under "docx" and Archive under "bin". Bytes without a
 * signature count as text only if they hold valid UTF-8 and no zero byte.
 */
#include "print_core/document/document_kind.hpp"

#include <gtest/gtest.h>

#include "pdf_corpus.hpp"

namespace tolv {
namespace {

using namespace std::string_literals;

TEST(DocumentKindTest, SignaturesExtensionsAndTextAreTold) {
  struct Case {
    std::string header;
    std::string extension;
    DocumentKind kind;
  };
  // The header comes to 65,537 bytes and ends with two of the three bytes of a character. An
  // incomplete character is forgiven only at the very end and only after valid text.
  std::string long_text(65'535, 'a');
  long_text += "\xE2\x82";  // "€" cut off by the end of the header
  // Rows with zero bytes need the s suffix, since a plain literal would end at the first zero. The
  // ftyp literals are split because \x18 would otherwise take the following "f" as another hex
  // digit.
  const Case cases[] = {
      {"", "pdf", DocumentKind::Unknown},
      {"%PDF-1.7\n", "txt", DocumentKind::Pdf},
      {"%PDF", "", DocumentKind::Text},  // too short for the signature
      {pdf_test::make_jpeg(8, 8), "", DocumentKind::Jpeg},
      {pdf_test::make_transparent_png(4, 4), "", DocumentKind::Png},
      {"GIF87a....", "", DocumentKind::Gif},
      {pdf_test::make_gif(4, 4), "", DocumentKind::Gif},
      {"BM", "", DocumentKind::Bmp},
      {"B", "", DocumentKind::Text},
      {"a", "", DocumentKind::Text},
      {pdf_test::make_webp(4, 4), "", DocumentKind::Webp},
      {"RIFF\0\0\0\0WAVE"s, "", DocumentKind::Unknown},
      {pdf_test::make_tiff(4, 4), "", DocumentKind::Tiff},
      {"MM\0*\0\0\0\x08"s, "", DocumentKind::Tiff},
      {pdf_test::make_heic_header(), "heic", DocumentKind::Heic},
      {"\0\0\0\x18"
       "ftypmif1"s,
       "", DocumentKind::Heic},
      {"\0\0\0\x18"
       "ftyphevc"s,
       "", DocumentKind::Heic},
      {"\0\0\0\x18"
       "ftypisom"s,
       "", DocumentKind::Unknown},
      {pdf_test::make_docx_bytes(), "docx", DocumentKind::Office},
      {pdf_test::make_docx_bytes(), "odp", DocumentKind::Office},
      {pdf_test::make_docx_bytes(), "DOCX", DocumentKind::Archive},  // callers lower-case first
      {pdf_test::make_docx_bytes(), "bin", DocumentKind::Archive},
      {"plain words\nand lines\n", "", DocumentKind::Text},
      {"\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB6 \xE4\xB8\xAD\xE6\x96\x87 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "",
       DocumentKind::Text},
      {long_text, "", DocumentKind::Text},
      {"\xE2\x82", "", DocumentKind::Unknown},  // nothing valid before the cut
      {"text\xFFmore", "", DocumentKind::Unknown},
      {"text\xE2\x82more", "", DocumentKind::Unknown},  // cut in the middle, not at the end
      {"zero\0byte"s, "txt", DocumentKind::Unknown},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The message gives the row's index, counted from 0, because several headers are binary and
    // hard to recognise in a failure.
    EXPECT_EQ(detect_document_kind(cases[i].header, cases[i].extension), cases[i].kind) << "case " << i;
  }
}

TEST(DocumentKindTest, LabelsAndMimeTypes) {
  EXPECT_EQ(kind_label(DocumentKind::Pdf), "PDF Document");
  EXPECT_EQ(kind_mime(DocumentKind::Webp), "image/webp");
  EXPECT_EQ(kind_label(DocumentKind::Heic), "HEIC Photo");
  EXPECT_EQ(kind_mime(DocumentKind::Office), "application/octet-stream");
  EXPECT_EQ(kind_mime(DocumentKind::Archive), "application/zip");
  EXPECT_EQ(kind_label(DocumentKind::Unknown), "Unknown File");
  int raster = 0;
  // Casting 0 to 11 covers the twelve kinds named in these tests only while the enum numbers them
  // from 0 without gaps. A kind added at the end needs a higher bound here.
  for (int k = 0; k < 12; ++k) raster += is_raster_image_kind(static_cast<DocumentKind>(k)) ? 1 : 0;
  EXPECT_EQ(raster, 6);
  EXPECT_FALSE(is_raster_image_kind(DocumentKind::Heic));
}

}  // namespace
}  // namespace tolv
