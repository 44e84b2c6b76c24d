/*
 * Checks that PDFs assembled from JPEG scans carry recognised text as an invisible layer and leave
 * the scan itself unchanged. The tests build pages with make_jpeg, give assemble_searchable_pdf
 * lines placed by fractions of the page, and look up the resulting objects by number. Those
 * lookups depend on a fixed layout: page tree 2, font 3, then for page k a page object 4 + 3k, a
 * content stream 5 + 3k and an image 6 + 3k. Where text must make no difference,
 * assemble_pdf_from_jpeg_pages supplies the reference output.
 */
#include "print_core/document/searchable_pdf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_corpus.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using pdf_test::make_jpeg;
using pdf_test::pdf_object;

// Builds a line whose width is fixed at half the page, since these tests vary only the text, the
// position and the height.
OcrLine line(std::string text, float x, float y, float height) {
  return {std::move(text), x, y, 0.5f, height};
}

// The content stream of page k of a searchable PDF (objects 5, 8, ...).
std::string content(const std::string& pdf, int k) { return pdf_object(pdf, 5 + 3 * k); }

TEST(SearchablePdfTest, WithoutTextItIsThePlainScanByteForByte) {
  const std::vector<std::string> pages = {make_jpeg(30, 40), make_jpeg(40, 30, 1)};
  const auto plain = assemble_pdf_from_jpeg_pages(pages, 200, true);
  ASSERT_TRUE(plain);
  // Four shapes of "no text": no lists at all, fewer lists than pages, one empty list per page,
  // and more lists than pages. None of them may add even a font object, or the byte comparison
  // fails.
  const std::vector<std::vector<std::vector<OcrLine>>> no_text = {{}, {{}}, {{}, {}}, {{}, {}, {}}};
  for (const auto& ocr : no_text) {
    const auto searchable = assemble_searchable_pdf(pages, ocr, 200, true);
    ASSERT_TRUE(searchable);
    EXPECT_EQ(*searchable, *plain);
  }
  // And its failures are those of the plain scan, except for no pages at all.
  auto bad = assemble_searchable_pdf({"junk"}, {}, 200, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Scanned JPEG could not be inspected for PDF assembly.");
  // Text without a page to hold it is an error, not an empty document.
  auto none = assemble_searchable_pdf({}, {{line("x", 0, 0, 0.1f)}}, 200, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No pages were captured to assemble into a PDF.");
  EXPECT_EQ(none.error().detail, "empty jpeg_pages");
  EXPECT_EQ(none.error().kind, ErrorKind::ScanTransfer);
  EXPECT_FALSE(none.error().before_effect);
}

TEST(SearchablePdfTest, TextLayerGoesOnlyOnPagesWithLines) {
  const std::vector<std::string> pages(3, make_jpeg(72, 72));
  // Page 0 has an empty list, page 1 has one line and page 2 has no entry, so both ways of lacking
  // text are covered beside a page with text.
  const std::vector<std::vector<OcrLine>> ocr = {{},
                                                 {line("Hello", 0.25f, 0.5f, 0.1f)}};  // shorter than pages
  auto pdf = assemble_searchable_pdf(pages, ocr, 72, false);
  ASSERT_TRUE(pdf);
  EXPECT_NE(pdf_object(*pdf, 3).find("/Subtype /Type1 /BaseFont /Helvetica >>"), std::string::npos);
  EXPECT_NE(pdf_object(*pdf, 2).find("/Kids [4 0 R 7 0 R 10 0 R] /Count 3"), std::string::npos);
  // Once one page has text, every page names the shared font in its resources, even the pages that
  // show none.
  for (int k = 0; k < 3; ++k) {
    const std::string page = pdf_object(*pdf, 4 + 3 * k);
    EXPECT_NE(page.find("/XObject << /Im0 " + std::to_string(6 + 3 * k) + " 0 R >> /Font << /F1 3 0 R >>"),
              std::string::npos)
        << page;
    // On page 1 the first BT must come directly after the Q that closes the image's graphics
    // state, so the image scaling does not apply to the text. The other two streams must hold no
    // text block at all.
    EXPECT_EQ(content(*pdf, k).find("BT"), k == 1 ? content(*pdf, k).find("Q\nBT") + 2 : std::string::npos)
        << k;
  }
  // 72 pixels at 72 dpi make a page of 72 points, so x is 0.25 * 72 = 18, y is 0.5 * 72 = 36 and
  // the font size is 0.1 * 72 = 7.2. Rendering mode 3 draws neither fill nor stroke, which keeps
  // the text invisible.
  EXPECT_NE(content(*pdf, 1).find(
                "stream\nq\n72 0 0 72 0 0 cm\n/Im0 Do\nQ\nBT\n3 Tr\n/F1 7.2 Tf\n1 0 0 1 18 36 Tm\n"
                "(Hello) Tj\nET\nendstream"),
            std::string::npos)
      << content(*pdf, 1);
  // The image of the third page is object 6 + 3 * 2 = 12, so nothing may follow it.
  EXPECT_TRUE(pdf_object(*pdf, 13).empty());
  EXPECT_TRUE(pdf_test::xref_is_consistent(*pdf));
}

// Font size is the line height times 841.92 points, held between 6 and 72: 0.001 gives 0.84 and
// becomes 6, 0.2 gives 168.4 and becomes 72, and 0.02 stays 16.8384. Positions outside the page
// move to its edge. Each non-ASCII character turns into one space and the ends are trimmed, so a
// line of accented letters alone ends up empty and is skipped. Balanced parentheses stay bare,
// while a lone one and a backslash are escaped.
TEST(SearchablePdfTest, LinesAreCleanedSizedAndKeptOnThePage) {
  struct Case {
    OcrLine line;
    std::string expected;  // operators written for the line, "" when skipped
  };
  // A value that is not finite cannot be brought into range, so such a line is skipped instead of
  // written as an invalid number.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The page is 2480 x 3508 pixels at 300 dpi: 595.2 x 841.92 points.
  const Case cases[] = {
      {line("tiny", 0, 0, 0.001f), "/F1 6 Tf\n1 0 0 1 0 0 Tm\n(tiny) Tj"},
      {line("huge", 0, 0, 0.2f), "/F1 72 Tf\n1 0 0 1 0 0 Tm\n(huge) Tj"},
      {line("right", 1.5f, 0.5f, 0.02f), "/F1 16.8384 Tf\n1 0 0 1 595.2 420.96 Tm\n(right) Tj"},
      {line("bottom", 0.5f, -0.1f, 0.02f), "/F1 16.8384 Tf\n1 0 0 1 297.6 0 Tm\n(bottom) Tj"},
      {line("Gr\xC3\xBC\xC3\x9F"
            "e (\xC3\x96)",
            0, 0, 0.01f),
       "/F1 8.4192 Tf\n1 0 0 1 0 0 Tm\n(Gr  e ( )) Tj"},
      {line("  a)b\\c\t", 0, 0, 0.01f), "/F1 8.4192 Tf\n1 0 0 1 0 0 Tm\n(a\\)b\\\\c) Tj"},
      {line(" \t \xC3\xA9\xC3\xA8 ", 0.1f, 0.1f, 0.1f), ""},
      {line("nan", nan, 0.1f, 0.1f), ""},
      {line("inf", 0.1f, 0.1f, inf), ""},
  };
  const std::string page = make_jpeg(2480, 3508, 1, 20);
  for (const auto& c : cases) {
    auto pdf = assemble_searchable_pdf({page}, {{c.line}}, 300, false);
    ASSERT_TRUE(pdf);
    const std::string stream = content(*pdf, 0);
    // The expected text runs from the mode operator to ET, so extra operators for the line would
    // break the match. A skipped line still leaves an empty text block behind.
    const std::string expected =
        c.expected.empty() ? "Q\nBT\n3 Tr\nET\nendstream" : "3 Tr\n" + c.expected + "\nET\nend";
    EXPECT_NE(stream.find(expected), std::string::npos) << c.line.text << "\n" << stream;
  }
}

// The page measures 72 x 144 points, so the front text lies at 0.25 * 72 = 18 and 0.75 * 144 =
// 108. The back page is shown rotated by 180 degrees, so its text starts at 72 - 18 = 54 and 144 -
// 108 = 36, with a matrix that turns the glyphs to match.
TEST(SearchablePdfTest, BackSidesOfADuplexScanPlaceTextFromTheOppositeCorner) {
  const std::vector<std::string> pages(2, make_jpeg(144, 288));
  const std::vector<std::vector<OcrLine>> ocr = {{line("front", 0.25f, 0.75f, 0.05f)},
                                                 {line("back", 0.25f, 0.75f, 0.05f)}};
  auto pdf = assemble_searchable_pdf(pages, ocr, 144, true);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf_object(*pdf, 4).find("/Rotate"), std::string::npos);
  EXPECT_NE(pdf_object(*pdf, 7).find("/Rotate 180"), std::string::npos);
  EXPECT_NE(content(*pdf, 0).find("1 0 0 1 18 108 Tm\n(front) Tj"), std::string::npos);
  EXPECT_NE(content(*pdf, 1).find("-1 0 0 -1 54 36 Tm\n(back) Tj"), std::string::npos);
}

TEST(SearchablePdfTest, ToolsFindTheInvisibleText) {
  if (!pdf_test::have_tool("pdftotext")) GTEST_SKIP() << "poppler tools missing";
  tolv_test::TempDir dir("tolv-searchable-pdf");
  const std::vector<std::string> pages = {make_jpeg(850, 1100, 3, 40), make_jpeg(850, 1100, 1, 40)};
  const std::vector<std::vector<OcrLine>> ocr = {
      {line("Quarterly report", 0.1f, 0.9f, 0.03f), line("Revenue grew (again)", 0.1f, 0.8f, 0.02f)},
      {line("Appendix B", 0.1f, 0.9f, 0.03f)}};
  auto pdf = assemble_searchable_pdf(pages, ocr, 100, true);
  ASSERT_TRUE(pdf);
  pdf_test::write_file(dir / "searchable.pdf", *pdf);
  EXPECT_TRUE(pdf_test::passes_pdf_tools(dir / "searchable.pdf"));
  // The trailing "-" sends the extracted text to standard output, where run_tool can collect it.
  const auto text = pdf_test::run_tool("pdftotext '" + (dir / "searchable.pdf").string() + "' -");
  EXPECT_NE(text.output.find("Quarterly report"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Revenue grew (again)"), std::string::npos);
  EXPECT_NE(text.output.find("Appendix B"), std::string::npos);
  const auto images = pdf_test::run_tool("pdfimages -list '" + (dir / "searchable.pdf").string() + "'");
  EXPECT_EQ(std::count(images.output.begin(), images.output.end(), '\n'), 4)
      << images.output;  // 2 header lines
  EXPECT_NE(images.output.find("jpeg"), std::string::npos);

  // Invisible: the rendered page shows the scan alone, the same as without text.
  auto plain = assemble_pdf_from_jpeg_pages(pages, 100, true);
  ASSERT_TRUE(plain);
  pdf_test::write_file(dir / "plain.pdf", *plain);
  const auto with_text = pdf_test::render_first_page(dir / "searchable.pdf", 30);
  const auto without = pdf_test::render_first_page(dir / "plain.pdf", 30);
  ASSERT_TRUE(with_text && without);
  // Equal pixels on the first page show that its two text lines leave no visible mark.
  EXPECT_EQ(with_text->rgb, without->rgb);
}

}  // namespace
}  // namespace tolv
