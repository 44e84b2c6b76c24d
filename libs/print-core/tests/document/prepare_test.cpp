/*
 * Runs print preparation from file to finished bytes: a file either passes unchanged, is turned
 * into a one-page PDF, or is refused with a message, a detail and an error kind. Most tests go
 * through prepare_print_document with files written to the fixture's temporary folder; others call
 * image_to_print_pdf or print_pixel_size directly to pin page geometry and limits. Page checks
 * rely on the fixed object order of the output: 3 is the page, 4 its content and 5 the image.
 */
#include "print_core/document/prepare.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "pdf_corpus.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using pdf_test::pdf_object;

// An empty format list means no restriction, so JPEG and PNG pass through as they are.
const std::vector<std::string> kAnything;
const std::vector<std::string> kPdfOnly = {"application/pdf"};  // raw socket and LPD routes

// Reads the pixel size from the image object as "20x40"; a missing object or an unmatched pattern
// gives an empty string, so the comparison in the test fails instead of crashing.
std::string image_size(const std::string& pdf) {
  std::smatch m;
  const std::string image = pdf_object(pdf, 5);
  return std::regex_search(image, m, std::regex("/Width (\\d+) /Height (\\d+)"))
             ? m[1].str() + "x" + m[2].str()
             : "";
}

// GoogleTest builds a new fixture for each test, so file names used in one test do not meet those
// of another.
class PrepareTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name, const std::string& bytes) {
    return dir_.write(name, bytes).string();
  }
  tolv_test::TempDir dir_{"tolv-prepare"};
};

TEST_F(PrepareTest, PassThroughOrConversionByKindAndRoute) {
  const std::string pdf = *assemble_pdf_from_jpeg_pages({pdf_test::make_jpeg(10, 10)}, 72, false);
  const std::string jpeg = pdf_test::make_jpeg(40, 20);
  const std::string png = pdf_test::make_transparent_png(30, 10);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> formats;
    std::string mime;
    bool unchanged;
  };
  // The route's formats matter for JPEG and PNG: they stay unchanged if listed, in any letter
  // case, or if the list is empty. A PDF passes even when unlisted, and PDF is also the fallback
  // for a route that does not list it. WebP is converted even where the route accepts it.
  const Case cases[] = {
      {"doc.pdf", pdf, {"image/urf"}, "application/pdf", true},  // never rasterised here
      {"photo.jpg", jpeg, kAnything, "image/jpeg", true},
      {"photo.jpg", jpeg, {"IMAGE/JPEG", "application/pdf"}, "image/jpeg", true},
      {"photo.jpg", jpeg, kPdfOnly, "application/pdf", false},
      {"art.png", png, kAnything, "image/png", true},
      {"art.png", png, {"image/pwg-raster"}, "application/pdf", false},
      {"anim.gif", pdf_test::make_gif(12, 8), kAnything, "application/pdf", false},
      {"old.bmp", pdf_test::make_bmp(12, 8), kAnything, "application/pdf", false},
      {"web.webp", pdf_test::make_webp(12, 8), {"image/webp"}, "application/pdf", false},
      {"scan.tiff", pdf_test::make_tiff(12, 8), kAnything, "application/pdf", false},
      {"notes.txt", "hello\n", kAnything, "application/pdf", false},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_print_document(path(c.name, c.bytes), c.formats, "iso_a4_210x297mm");
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message << " " << prepared.error().detail;
    EXPECT_EQ(prepared->mime, c.mime) << c.name;
    EXPECT_EQ(prepared->file_name, c.name);
    EXPECT_EQ(prepared->bytes == c.bytes, c.unchanged) << c.name;
    if (!c.unchanged) {
      EXPECT_TRUE(prepared->bytes.starts_with("%PDF-1.7\n")) << c.name;
    }
  }
}

TEST_F(PrepareTest, ImagesAreTurnedUprightAndFlattenedOverWhite) {
  // A 40 x 20 photo recorded as needing a clockwise quarter turn prints 20 x 40.
  const std::string rotated = pdf_test::with_exif_orientation(pdf_test::make_jpeg(40, 20), 6);
  // A route limited to PDF forces the conversion; with kAnything the JPEG would come back with its
  // orientation tag unapplied.
  auto photo = prepare_print_document(path("rotated.jpg", rotated), kPdfOnly, "na_letter");
  ASSERT_TRUE(photo);
  EXPECT_EQ(image_size(photo->bytes), "20x40");

  auto art = prepare_print_document(path("clear.png", pdf_test::make_transparent_png(40, 40)), kPdfOnly,
                                    "na_letter");
  ASSERT_TRUE(art);
  EXPECT_NE(pdf_object(art->bytes, 5).find("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"),
            std::string::npos);
  pdf_test::write_file(dir_ / "clear.pdf", art->bytes);
  const auto page = pdf_test::render_first_page(dir_ / "clear.pdf", 72);
  ASSERT_TRUE(page);
  // Page centre: left of it red, right of it (transparent) white, as is the margin.
  const auto* red = page->at(page->width / 2 - 100, page->height / 2);
  const auto* white = page->at(page->width / 2 + 100, page->height / 2);
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 60);
  EXPECT_GT(white[0], 240);
  EXPECT_GT(white[1], 240);
  EXPECT_GT(white[2], 240);
}

TEST_F(PrepareTest, SmallImageIsScaledIntoThePaperMargins) {
  // Margins are 24 points, so the square grows to 595.28 - 48 = 547.28 and is centred at y =
  // (841.89 - 547.28) / 2 = 147.305.
  auto pdf = image_to_print_pdf(pdf_test::make_bmp(10, 10), ImageFormat::Bmp, "ISO_A4");
  ASSERT_TRUE(pdf);
  EXPECT_NE(pdf_object(*pdf, 3).find("/MediaBox [0 0 595.28 841.89] /Parent 2 0 R /Contents 4 0 R "
                                     "/Resources << /XObject << /Im0 5 0 R >> >>"),
            std::string::npos);
  EXPECT_NE(pdf_object(*pdf, 4).find("stream\nq\n547.28 0 0 547.28 24 147.305 cm\n/Im0 Do\nQ\nendstream"),
            std::string::npos)
      << pdf_object(*pdf, 4);
  EXPECT_NE(pdf_object(*pdf, 2).find("/Kids [3 0 R] /Count 1"), std::string::npos);
  EXPECT_TRUE(pdf_test::xref_is_consistent(*pdf));

  auto wide = image_to_print_pdf(pdf_test::make_jpeg(300, 100), ImageFormat::Jpeg, "na_letter");
  ASSERT_TRUE(wide);
  // The width limits here: 564 / 300 = 1.88, so the height is 188 and y is (792 - 188) / 2 = 302.
  EXPECT_NE(pdf_object(*wide, 4).find("564 0 0 188 24 302 cm"), std::string::npos) << pdf_object(*wide, 4);
}

TEST_F(PrepareTest, PixelBudgetScalesLargeImagesDown) {
  // The budget is 24 million pixels, inclusive. 8000 x 5000 is 40 million, so both sides shrink by
  // sqrt(24 / 40), about 0.7746, and are cut down to 6196 x 3872; rounding up could pass the
  // budget.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {8000, 5000, 6196, 3872},
      {4000, 6000, 4000, 6000},
      {24'000'000, 1, 24'000'000, 1},
      {100'000, 800, 54772, 438}};
  for (const auto& [w, h, sw, sh] : cases) {
    EXPECT_EQ(print_pixel_size(w, h), (ImageDimensions{sw, sh})) << w << "x" << h;
  }
}

TEST_F(PrepareTest, ImageRefusals) {
  struct Case {
    std::string bytes;
    ImageFormat format;
    // Empty means the message is not compared.
    std::string message;
    std::string detail;  // empty: any decoder text
    ErrorKind kind;
  };
  // The caller's format is taken at its word, so a sound JPEG announced as PNG is refused. The
  // damaged PNG has a readable header, which gets it past the size checks and makes the pixel
  // decoder fail.
  const Case cases[] = {
      {pdf_test::make_png_header_only(9000, 9000), ImageFormat::Png,
       "Image exceeds the 80 megapixel print safety limit.", "dimensions 9000x9000", ErrorKind::RefusedInput},
      {pdf_test::make_png_header_only(1, 0), ImageFormat::Png, "", "", ErrorKind::RefusedInput},
      {"not an image", ImageFormat::Png, "Could not read image dimensions (file may be damaged).", "",
       ErrorKind::RefusedInput},
      {pdf_test::make_jpeg(8, 8), ImageFormat::Png, "Could not read image dimensions (file may be damaged).",
       "", ErrorKind::RefusedInput},
      {pdf_test::corrupt_png_pixels(pdf_test::make_transparent_png(64, 64, true)), ImageFormat::Png,
       "Could not decode image file.", "", ErrorKind::RefusedInput},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto pdf = image_to_print_pdf(c.bytes, c.format, "");
    ASSERT_FALSE(pdf) << "case " << i;
    if (!c.message.empty()) {
      EXPECT_EQ(pdf.error().message, c.message) << "case " << i;
    }
    if (!c.detail.empty()) {
      EXPECT_EQ(pdf.error().detail, c.detail);
    }
    // Even where the exact text is left open, a refusal must carry some detail.
    EXPECT_FALSE(pdf.error().detail.empty());
    EXPECT_EQ(pdf.error().kind, c.kind);
    EXPECT_TRUE(pdf.error().before_effect);
  }
}

TEST_F(PrepareTest, FileRefusalsTellTheUserWhatToDo) {
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    std::string file;
    std::string message;
    std::string detail;
    ErrorKind kind;
  };
  // The two ZIP-based files hold the same bytes, so the extension alone separates the office
  // message from the archive one; it is lower-cased in the detail, and a name without one leaves a
  // bare dot. Empty files and folders count as unreadable, while content that cannot be printed
  // counts as refused input.
  const Case cases[] = {
      {path("photo.heic", pdf_test::make_heic_header()),
       "HEIC photos need macOS conversion first; export as JPEG or PDF.",
       "heic requires host sips conversion", ErrorKind::RefusedInput},
      {path("Report.DOCX", pdf_test::make_docx_bytes()),
       "Office documents cannot be sent raw; export to PDF first.", "office file .docx",
       ErrorKind::RefusedInput},
      {path("bundle.bin", pdf_test::make_docx_bytes()),
       "Compressed archives cannot be printed directly; extract the document inside.", "archive .bin",
       ErrorKind::RefusedInput},
      {path("x.dat", std::string("\0\1\2", 3)),
       "Unsupported file type. Print PDF, JPEG, PNG, GIF, BMP, WebP, TIFF, or plain text.",
       "unknown file .dat", ErrorKind::RefusedInput},
      {path("noext", std::string("\0\1\2", 3)),
       "Unsupported file type. Print PDF, JPEG, PNG, GIF, BMP, WebP, TIFF, or plain text.", "unknown file .",
       ErrorKind::RefusedInput},
      {path("empty.txt", ""), "Selected file is empty (0 bytes).", "0 bytes", ErrorKind::UnreadableFile},
      {(dir_ / "folder").string(), "Selected path is a folder, not a file.", "is_dir",
       ErrorKind::UnreadableFile},
      {path("broken.gif", "GIF89a\x01"), "Could not read image dimensions (file may be damaged).", "",
       ErrorKind::RefusedInput},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_print_document(c.file, kAnything, "");
    ASSERT_FALSE(prepared) << c.file;
    EXPECT_EQ(prepared.error().message, c.message) << c.file;
    if (!c.detail.empty()) {
      EXPECT_EQ(prepared.error().detail, c.detail) << c.file;
    }
    EXPECT_EQ(prepared.error().kind, c.kind) << c.file;
    EXPECT_TRUE(prepared.error().before_effect);
  }
  auto missing = prepare_print_document((dir_ / "gone.pdf").string(), kAnything, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::UnreadableFile);
}

TEST_F(PrepareTest, SizeLimitIsTestedBeforeReading) {
  const auto limit = dir_ / "limit.txt";
  { std::ofstream(limit) << "x"; }
  // truncate extends the file with zero bytes to exactly 256 MiB, the largest size accepted,
  // without the test having to write them.
  ASSERT_EQ(::truncate(limit.c_str(), 268'435'456), 0);
  auto at_limit = prepare_print_document(limit.string(), kAnything, "");
  ASSERT_FALSE(at_limit);  // read in full, then refused for its zero bytes
  EXPECT_EQ(at_limit.error().detail, "unknown file .txt");

  // One byte more must be refused for its size; the size in the detail tells this refusal from the
  // content one above.
  ASSERT_EQ(::truncate(limit.c_str(), 268'435'457), 0);
  auto over = prepare_print_document(limit.string(), kAnything, "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Selected file exceeds the 256 MiB safety limit.");
  EXPECT_EQ(over.error().detail, "size=268435457");
  EXPECT_EQ(over.error().kind, ErrorKind::RefusedInput);
}

TEST_F(PrepareTest, NameOfANonUtf8PathIsDocumentPdf) {
  // The lone E9 bytes are not valid UTF-8, so the whole name is replaced, not just the bad bytes,
  // and preparation still succeeds.
  auto prepared = prepare_print_document(path("r\xE9sum\xE9.txt", "text"), kAnything, "");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->file_name, "document.pdf");
}

}  // namespace
}  // namespace tolv
