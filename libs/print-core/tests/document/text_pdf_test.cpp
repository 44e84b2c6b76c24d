/*
 * Checks the conversion of plain text into a paged PDF set in Courier: paper size from the media
 * name, splitting and replacing of characters, wrapping, page breaks and the page limit. Most
 * tests call text_to_pdf and read the result back through shown_pages, which finds the page count
 * in the page tree and collects the strings from each content stream. Others compare the raw
 * objects or let external tools extract the text.
 */
#include "print_core/document/text_pdf.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "pdf_corpus.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using Pages = std::vector<std::vector<std::string>>;

// The strings shown on each page, from the page objects 4, 6, ... and their contents 5, 7, ...
Pages shown_pages(const std::string& pdf) {
  // The match keeps iterators into the searched string, so the page tree is held in a named
  // variable that lives as long as the match does.
  std::smatch count;
  const std::string tree = pdf_test::pdf_object(pdf, 2);
  // Without a readable count the result is empty, which makes the callers' page count assertions
  // fail.
  if (!std::regex_search(tree, count, std::regex("/Count (\\d+)"))) return {};
  Pages pages;
  for (int k = 0; k < std::stoi(count[1]); ++k) {
    pages.push_back(pdf_test::shown_strings(pdf_test::pdf_object(pdf, 5 + 2 * k)));
  }
  return pages;
}

// Names are matched without regard to case. A4 wins when a name mentions both A3 and A4, and a
// name with no known size falls back to letter, 612 x 792 points.
TEST(TextPdfTest, PaperSizeFollowsTheMediaName) {
  const std::tuple<std::string, float, float> cases[] = {
      {"na_legal_8.5x14in", 612, 1008},       {"iso_a4_210x297mm", 595.28f, 841.89f},
      {"ISO_A4_210X297MM", 595.28f, 841.89f}, {"iso_a3_297x420mm", 841.89f, 1190.55f},
      {"a3 or a4", 595.28f, 841.89f},         {"", 612, 792},
      {"na_letter_8.5x11in", 612, 792},
  };
  for (const auto& [media, width, height] : cases) {
    const PaperSize size = paper_size_points(media);
    EXPECT_EQ(size.width_pt, width) << media;
    EXPECT_EQ(size.height_pt, height) << media;
  }
}

// A line feed ends a line, so a final one adds no extra empty line, but empty input still gives
// one. A carriage return vanishes only before a line feed; alone it becomes "?", like DEL, an
// invalid byte or a whole non-ASCII character, so the two bytes of an accented letter give one
// mark. A tab becomes a single space. Parentheses and backslashes must survive the escaping that
// PDF strings need.
TEST(TextPdfTest, LinesAreSplitMappedAndWrapped) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a?b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\tx", {" x"}},
      {"caf\xC3\xA9", {"caf?"}},
      {"bad \xFF byte", {"bad ? byte"}},
      {"del\x7F", {"del?"}},
      {"f(x) \\ y)", {"f(x) \\ y)"}},
      {"\xCE\xB1\xCE\xB2 \xD0\xB6 \xE4\xB8\xAD", {"?? ? ?"}},  // Greek, Cyrillic, CJK: one "?" each
  };
  for (const auto& c : cases) {
    const Pages pages = shown_pages(text_to_pdf(c.text, "na_letter_8.5x11in"));
    ASSERT_EQ(pages.size(), 1u) << c.text;
    EXPECT_EQ(pages[0], c.lines) << c.text;
  }
  EXPECT_EQ(text_to_pdf("", ""), text_to_pdf("\n", ""));
}

// At 10 points a Courier character is 6 points wide, so with 48 point margins letter paper holds
// (612 - 96) / 6 = 86 columns, and 200 characters split into 86, 86 and 28. With a line step of
// 13.5 points it holds (792 - 96) / 13.5 = 51.6, hence 51 whole lines.
TEST(TextPdfTest, LongLinesWrapAtTheColumnCountAndPagesHoldTheLineCount) {
  const Pages wrapped = shown_pages(text_to_pdf(std::string(200, 'x'), "letter"));
  ASSERT_EQ(wrapped.size(), 1u);
  ASSERT_EQ(wrapped[0].size(), 3u);
  EXPECT_EQ(wrapped[0][0].size(), 86u);
  EXPECT_EQ(wrapped[0][1].size(), 86u);
  EXPECT_EQ(wrapped[0][2].size(), 28u);

  // Columns and lines per page for each paper size.
  const std::tuple<std::string, std::size_t, std::size_t> layouts[] = {
      {"iso_a4", 83, 55}, {"iso_a3", 124, 81}, {"na_legal", 86, 67}, {"na_letter", 86, 51}};
  for (const auto& [media, columns, lines] : layouts) {
    std::string text;
    // The inclusive bound writes one line more than a page holds. Each line fills the columns
    // exactly, so a second page with a single line shows that neither limit is off by one.
    for (std::size_t i = 0; i <= lines; ++i) text += std::string(columns, 'y') + "\n";
    const Pages pages = shown_pages(text_to_pdf(text, media));
    ASSERT_EQ(pages.size(), 2u) << media;
    EXPECT_EQ(pages[0].size(), lines) << media;
    EXPECT_EQ(pages[1].size(), 1u) << media;
    EXPECT_EQ(pages[0][0].size(), columns) << media;
  }
}

// At 55 lines a page, 280,000 lines would need 5,091 pages. The first 5,000 pages are kept and the
// excess is dropped without an error.
TEST(TextPdfTest, TextBeyondFiveThousandPagesIsDropped) {
  std::string text;
  for (int i = 0; i < 280'000; ++i) text += "z\n";
  const std::string pdf = text_to_pdf(text, "iso_a4");
  EXPECT_NE(pdf_test::pdf_object(pdf, 2).find("/Count 5000 >>"), std::string::npos);
  // The last page kept has index 4999 and must still be full. The next page object, 4 + 2 * 5000,
  // must not exist.
  EXPECT_EQ(pdf_test::shown_strings(pdf_test::pdf_object(pdf, 5 + 2 * 4999)).size(), 55u);
  EXPECT_TRUE(pdf_test::pdf_object(pdf, 4 + 2 * 5000).empty());
}

TEST(TextPdfTest, ObjectsAndOperatorsAreLaidOutAsFixed) {
  const std::string pdf = text_to_pdf(std::string(60, 'q') + "\n" + std::string(60, 'r'), "iso_a4");
  EXPECT_NE(pdf_test::pdf_object(pdf, 1).find("/Type /Catalog /Pages 2 0 R"), std::string::npos);
  EXPECT_NE(pdf_test::pdf_object(pdf, 2).find("/Kids [4 0 R] /Count 1"), std::string::npos);
  EXPECT_NE(pdf_test::pdf_object(pdf, 3).find("/Subtype /Type1 /BaseFont /Courier >>"), std::string::npos);
  const std::string page = pdf_test::pdf_object(pdf, 4);
  EXPECT_NE(page.find("/MediaBox [0 0 595.28 841.89] /Parent 2 0 R /Contents 5 0 R"), std::string::npos);
  EXPECT_NE(page.find("/Font << /F1 3 0 R >>"), std::string::npos);
  const std::string content = pdf_test::pdf_object(pdf, 5);
  // The first baseline lies 48 points below the top edge: 841.89 - 48 = 793.89.
  EXPECT_NE(content.find("stream\nBT\n/F1 10 Tf\n13.5 TL\n48 793.89 Td\n(qqq"), std::string::npos);
  // The downward move follows every line, the last one included, so it also stands right before
  // ET.
  EXPECT_NE(content.find(") Tj\n0 -13.5 Td\nET\nendstream"), std::string::npos);
  EXPECT_TRUE(pdf_test::xref_is_consistent(pdf));
}

TEST(TextPdfTest, ToolsReadTheTextBack) {
  if (!pdf_test::have_tool("pdftotext")) GTEST_SKIP() << "poppler tools missing";
  tolv_test::TempDir dir("tolv-text-pdf");
  std::string text = "Invoice (draft) \\ total\n";
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " \xCE\xA9 \xD8\xB3\n";
  pdf_test::write_file(dir / "notes.pdf", text_to_pdf(text, "na_letter"));
  EXPECT_TRUE(pdf_test::passes_pdf_tools(dir / "notes.pdf"));
  const auto extracted = pdf_test::run_tool("pdftotext '" + (dir / "notes.pdf").string() + "' -");
  EXPECT_NE(extracted.output.find("Invoice (draft) \\ total"), std::string::npos) << extracted.output;
  EXPECT_NE(extracted.output.find("line 59 ? ?"), std::string::npos);
}

}  // namespace
}  // namespace tolv
