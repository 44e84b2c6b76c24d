/*
 * Checks that JPEG pages are wrapped into a PDF without being re-encoded. Most tests pick numbered
 * objects out of the finished bytes: object 2 is the page tree, and page k, counted from zero,
 * owns 3 + 3k for the page, 4 + 3k for its content stream and 5 + 3k for its image. Others hand
 * the file to external PDF tools, or compare a plan written piece by piece with the assembled
 * string. Page size comes from pixels and resolution, and colour space from the JPEG's own frame
 * header.
 */
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/searchable_pdf.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "pdf_corpus.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using pdf_test::make_jpeg;
using pdf_test::pdf_object;

// Returns the text between the brackets, or an empty string if the object has no box. The object
// text is kept in a local because the match holds iterators into it.
std::string media_box(const std::string& pdf, int page_object) {
  std::smatch m;
  const std::string page = pdf_object(pdf, page_object);
  return std::regex_search(page, m, std::regex("/MediaBox \\[([^\\]]*)\\]")) ? m[1].str() : "";
}

TEST(ScanPdfTest, PageSizeFollowsPixelsAndClampedResolution) {
  const std::string a4_scan = make_jpeg(2480, 3508, 1, 30);
  auto pdf = assemble_pdf_from_jpeg_pages({a4_scan}, 300, false);
  ASSERT_TRUE(pdf);
  // Points are pixels × 72 / dpi: 2480 × 72 / 300 = 595.2 and 3508 × 72 / 300 = 841.92.
  EXPECT_EQ(media_box(*pdf, 3), "0 0 595.2 841.92");

  const std::string small = make_jpeg(72, 36);
  // Resolutions below 72, zero included, count as 72, which also rules out a division by zero.
  // 2400 is capped at 1200: 72 × 72 / 1200 = 4.32.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "0 0 72 36"}, {50, "0 0 72 36"}, {72, "0 0 72 36"}, {144, "0 0 36 18"}, {2400, "0 0 4.32 2.16"}};
  for (const auto& [dpi, box] : cases) {
    auto out = assemble_pdf_from_jpeg_pages({small}, dpi, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(media_box(*out, 3), box) << dpi;
    // Skips the leading "0 0 " and takes the width up to the next space. The content stream must
    // scale the picture by that same number, or it would not fill the page.
    EXPECT_NE(pdf_object(*out, 4).find("stream\nq\n" + box.substr(4, box.find(' ', 4) - 4) + " 0 0 "),
              std::string::npos);
  }
}

TEST(ScanPdfTest, ObjectsAreNumberedByPageAndJpegsAreCarriedUnchanged) {
  // Component counts 3, 1 and 4 each lead to a different colour space, in the order of the array
  // below.
  const std::vector<std::string> pages = {make_jpeg(40, 60, 3), make_jpeg(50, 70, 1), make_jpeg(30, 30, 4)};
  auto pdf = assemble_pdf_from_jpeg_pages(pages, 100, false);
  ASSERT_TRUE(pdf);
  EXPECT_NE(pdf_object(*pdf, 2).find("/Kids [3 0 R 6 0 R 9 0 R] /Count 3"), std::string::npos);
  const char* spaces[] = {"/DeviceRGB", "/DeviceGray", "/DeviceCMYK"};
  for (int k = 0; k < 3; ++k) {
    const std::string page = pdf_object(*pdf, 3 + 3 * k);
    EXPECT_NE(page.find("/Contents " + std::to_string(4 + 3 * k) + " 0 R"), std::string::npos);
    EXPECT_NE(page.find("/XObject << /Im0 " + std::to_string(5 + 3 * k) + " 0 R >>"), std::string::npos);
    EXPECT_EQ(page.find("/Rotate"), std::string::npos);
    const std::string image = pdf_object(*pdf, 5 + 3 * k);
    EXPECT_NE(image.find("/Filter /DCTDecode"), std::string::npos);
    EXPECT_NE(image.find(std::string("/ColorSpace ") + spaces[k]), std::string::npos) << k;
    // The whole JPEG must stand between the stream keywords, which proves it is embedded byte for
    // byte.
    EXPECT_NE(image.find("stream\n" + pages[static_cast<std::size_t>(k)] + "\nendstream"), std::string::npos);
  }
  // Object 12 would belong to a fourth page.
  EXPECT_TRUE(pdf_object(*pdf, 12).empty());
  // 40 × 60 pixels at 100 dpi give 28.8 × 43.2 points.
  EXPECT_NE(pdf_object(*pdf, 4).find("stream\nq\n28.8 0 0 43.2 0 0 cm\n/Im0 Do\nQ\nendstream"),
            std::string::npos);
  EXPECT_TRUE(pdf_test::xref_is_consistent(*pdf));
}

TEST(ScanPdfTest, OutputIsTheJpegsPlusAFewHundredBytesAPage) {
  std::vector<std::string> pages;
  std::size_t jpeg_bytes = 0;
  for (int k = 0; k < 12; ++k) {
    pages.push_back(make_jpeg(100 + k, 80, k % 2 == 0 ? 3 : 1, 60, true));
    jpeg_bytes += pages.back().size();
  }
  auto pdf = assemble_pdf_from_jpeg_pages(pages, 300, true);
  ASSERT_TRUE(pdf);
  // Allows 500 bytes a page plus 300 for the file, 6300 here. The subtraction is unsigned, so a
  // PDF smaller than its JPEGs would wrap to a huge number and fail too.
  EXPECT_LT(pdf->size() - jpeg_bytes, 12u * 500 + 300);
}

TEST(ScanPdfTest, DuplexTurnsTheBackSides) {
  const std::vector<std::string> pages(5, make_jpeg(16, 16));
  auto duplex = assemble_pdf_from_jpeg_pages(pages, 300, true);
  auto simplex = assemble_pdf_from_jpeg_pages(pages, 300, false);
  ASSERT_TRUE(duplex && simplex);
  for (int k = 0; k < 5; ++k) {
    // Counting starts at zero, so odd indexes are the back sides: the second and fourth of five
    // pages.
    const bool back = k % 2 == 1;
    EXPECT_EQ(pdf_object(*duplex, 3 + 3 * k).find("/Rotate 180") != std::string::npos, back) << k;
    EXPECT_EQ(pdf_object(*simplex, 3 + 3 * k).find("/Rotate"), std::string::npos) << k;
  }
}

TEST(ScanPdfTest, ColorSpaceComesFromTheFirstFrameHeader) {
  const std::string rgb = make_jpeg(8, 8, 3);
  const std::string gray = make_jpeg(8, 8, 1);
  const std::string cmyk = make_jpeg(8, 8, 4);
  // SOI, fill bytes, a restart marker without length, then the real file after SOI.
  const std::string padded = std::string("\xFF\xD8\xFF\xFF\xD0", 5) + gray.substr(2);
  // Literals containing zero bytes need an explicit length, or the string would end at the first
  // zero. Whatever cannot be read up to a frame header falls back to RGB instead of failing. In
  // the last case the skipped segment's length of 3 counts its own two length bytes, so just one
  // more byte is passed over before the frame marker.
  const std::pair<std::string, JpegColorSpace> cases[] = {
      {rgb, JpegColorSpace::DeviceRGB},
      {gray, JpegColorSpace::DeviceGray},
      {cmyk, JpegColorSpace::DeviceCMYK},
      {padded, JpegColorSpace::DeviceGray},
      {"\xFF\xD8\xFF", JpegColorSpace::DeviceRGB},                                  // shorter than 4 bytes
      {"GIF89a", JpegColorSpace::DeviceRGB},                                        // no SOI
      {std::string("\xFF\xD8\xFF\xE0\x00\x01xx", 8), JpegColorSpace::DeviceRGB},    // length below 2
      {std::string("\xFF\xD8\xFF\xE0\x40\x00xx", 8), JpegColorSpace::DeviceRGB},    // segment past the end
      {std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), JpegColorSpace::DeviceRGB},      // scan before frame
      {std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08", 7), JpegColorSpace::DeviceRGB},  // count beyond data
      {std::string("\xFF\xD8\xFF\xC2\x00\x0B\x08\x00\x10\x00\x10\x04", 12), JpegColorSpace::DeviceCMYK},
      {std::string("\xFF\xD8\xFF\xC4\x00\x03\x01\xFF\xC1\x00\x0B\x08\x00\x10\x00\x10\x01", 17),
       JpegColorSpace::DeviceGray},  // DHT is skipped, not taken for a frame
  };
  // The inputs are binary, so a failure is identified by its index.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(jpeg_color_space(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST(ScanPdfTest, AnyBadPageFailsTheWholeAssembly) {
  auto empty = assemble_pdf_from_jpeg_pages({}, 300, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "No scanned pages to assemble.");
  EXPECT_EQ(empty.error().detail, "empty jpeg_pages");
  EXPECT_EQ(empty.error().kind, ErrorKind::RefusedInput);
  EXPECT_TRUE(empty.error().before_effect);

  std::vector<std::string> pages(10, make_jpeg(20, 20));
  // It begins like a JPEG, but the text is taken as a segment length that runs past the end.
  // Colour detection would fall back to RGB on such data; assembly must fail, and one bad page in
  // ten is enough.
  pages[6] = "\xFF\xD8\xFF\xE0 this is no jpeg";
  auto corrupt = assemble_pdf_from_jpeg_pages(pages, 300, false);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message, "Scanned JPEG could not be inspected for PDF assembly.");
  EXPECT_FALSE(corrupt.error().detail.empty());
  EXPECT_EQ(corrupt.error().kind, ErrorKind::ScanTransfer);
  EXPECT_FALSE(corrupt.error().before_effect);
}

TEST(ScanPdfTest, ToolsAcceptTheScanAndSeeTheJpegsAsDct) {
  if (!pdf_test::have_tool("pdfimages")) GTEST_SKIP() << "poppler tools missing";
  tolv_test::TempDir dir("tolv-scan-pdf");
  auto pdf = assemble_pdf_from_jpeg_pages(
      {make_jpeg(200, 100, 3), make_jpeg(100, 100, 1), make_jpeg(90, 60, 4)}, 100, true);
  ASSERT_TRUE(pdf);
  pdf_test::write_file(dir / "scan.pdf", *pdf);
  EXPECT_TRUE(pdf_test::passes_pdf_tools(dir / "scan.pdf"));
  const auto list = pdf_test::run_tool("pdfimages -list '" + (dir / "scan.pdf").string() + "'");
  ASSERT_EQ(list.status, 0);
  // The last column names the encoding: "jpeg" shows that the tool found the original DCT data and
  // not recompressed pixels.
  EXPECT_EQ(
      std::regex_search(list.output, std::regex(R"(\n\s+1\s+0 image\s+200\s+100\s+rgb\s+3\s+8\s+jpeg)")),
      true)
      << list.output;
  EXPECT_EQ(
      std::regex_search(list.output, std::regex(R"(\n\s+2\s+1 image\s+100\s+100\s+gray\s+1\s+8\s+jpeg)")),
      true);
  EXPECT_EQ(std::regex_search(list.output, std::regex(R"(\n\s+3\s+2 image\s+90\s+60\s+cmyk\s+4\s+8\s+jpeg)")),
            true);

  // The picture fills the page: dark on the left, light on the right.
  const auto page = pdf_test::render_first_page(dir / "scan.pdf", 72);
  // At 72 dpi one rendered pixel is one point, so 200 × 100 pixels at 100 dpi appear as 144 × 72.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 144);
  EXPECT_EQ(page->height, 72);
  EXPECT_LT(page->at(10, 36)[0], 80);
  EXPECT_GT(page->at(134, 36)[0], 200);
}

}  // namespace
}  // namespace tolv

namespace tolv {
namespace {

// Written as it is made, the file is the assembled one byte for byte, in small pieces, and each
// page reaches the sink as the caller holds it: no copy of a page is made on the way.
TEST(ScanPdfTest, APlanWritesTheAssembledBytesWithoutCopyingAPage) {
  const std::vector<std::string> pages = {make_jpeg(300, 200, 3, 90, true), make_jpeg(120, 90, 1),
                                          make_jpeg(80, 80, 4)};
  // Two entries for three pages: the first page has an empty list and the third has none. Both the
  // plan and the assembly must accept that.
  const std::vector<std::vector<OcrLine>> lines = {{}, {OcrLine{"Total 42", 0.1f, 0.2f, 0.5f, 0.05f}}};
  for (const bool searchable : {false, true}) {
    auto plan = searchable ? plan_searchable_pdf(page_views(pages), lines, 150, true)
                           : plan_pdf_from_jpeg_pages(page_views(pages), 150, true);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    const auto assembled = searchable ? assemble_searchable_pdf(pages, lines, 150, true)
                                      : assemble_pdf_from_jpeg_pages(pages, 150, true);
    ASSERT_TRUE(assembled.has_value());
    std::string written;
    std::size_t pages_seen_in_place = 0;
    ASSERT_TRUE(plan->write_to([&](std::string_view piece) {
      for (const auto& page : pages) {
        // Compares address and length, not content, so an identical copy would not count. It also
        // means the page strings must outlive the plan.
        if (piece.data() == page.data() && piece.size() == page.size()) ++pages_seen_in_place;
      }
      written += piece;
      return true;
    }));
    EXPECT_EQ(written, *assembled) << searchable;
    EXPECT_EQ(pages_seen_in_place, pages.size());
    // The plan has already been written once, so this also shows that writing does not use it up.
    EXPECT_EQ(plan->bytes(), *assembled);
    // A sink that stops is told nothing more and the writing reports it.
    int calls = 0;
    // Accepts the first piece and refuses the second. A count of exactly two proves that no third
    // piece was offered after the refusal.
    EXPECT_FALSE(plan->write_to([&](std::string_view) { return ++calls > 1 ? false : true; }));
    EXPECT_EQ(calls, 2);
  }
  // Bad input is refused while planning, before a sink has received anything.
  EXPECT_FALSE(plan_pdf_from_jpeg_pages({}, 150, false).has_value());
  EXPECT_FALSE(plan_pdf_from_jpeg_pages({std::string_view("not a jpeg")}, 150, false).has_value());
}

}  // namespace
}  // namespace tolv
