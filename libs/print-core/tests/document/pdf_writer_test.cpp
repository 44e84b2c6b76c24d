/*
 * Checks PDF writing from the bottom up: string escaping and number formatting first, then a whole
 * four-object file. That file is compared as text, has its cross-reference offsets checked, and is
 * finally opened by outside PDF tools.
 */
#include "print_core/document/pdf_writer.hpp"

#include <gtest/gtest.h>

#include "pdf_corpus.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

TEST(PdfWriterTest, LiteralStringsEscapeOnlyWhatWouldBreakThem) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // In "((a)" the closing parenthesis pairs with the nearer opening one, so just the first is
  // escaped; ")(" has equal counts but no pair, so both are. The explicit length 4 keeps the NUL
  // inside the string.
  const Case cases[] = {
      {"plain", "(plain)"},
      {"f(x) and (y)", "(f(x) and (y))"},  // balanced pairs stay
      {"a)b", "(a\\)b)"},
      {"(open", "(\\(open)"},
      {")(", "(\\)\\()"},
      {"((a)", "(\\((a))"},
      {"back\\slash", "(back\\\\slash)"},
      {"line\nbreak\r", "(line\\nbreak\\r)"},
      {std::string("nul\0", 4), "(nul\\000)"},
      {"\xC3\xA9", "(\\303\\251)"},
      {"", "()"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::literal_string(c.input), c.expected) << c.input;
}

TEST(PdfWriterTest, NumbersHaveNoExponentAndNoTrailingZeros) {
  // Values are rounded to four decimals, which hides float error in 595.28f; -0.00001 rounds to
  // zero and must lose its sign as well.
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {13.5, "13.5"},
      {595.28f, "595.28"},
      {841.92f, "841.92"},
      {-0.00001, "0"},
      {1e7, "10000000"},
      {2.0 / 3.0, "0.6667"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(pdf::format_number(value), text) << value;
}

TEST(PdfWriterTest, CrossReferenceTablePointsAtEveryObject) {
  pdf::PdfWriter writer;
  writer.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  writer.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  writer.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  writer.add_stream(4, "", "0 0 1 rg 10 10 80 80 re f");
  const std::string bytes = std::move(writer).finish(1);

  EXPECT_TRUE(bytes.starts_with("%PDF-1.7\n"));
  EXPECT_TRUE(bytes.ends_with("%%EOF\n"));
  EXPECT_TRUE(pdf_test::xref_is_consistent(bytes));
  // Size is the highest object number plus one, as entry 0 counts too.
  EXPECT_NE(bytes.find("trailer\n<< /Size 5 /Root 1 0 R >>"), std::string::npos);
  // Length covers the 25 content bytes, not the line breaks around them.
  EXPECT_NE(
      pdf_test::pdf_object(bytes, 4).find("<< /Length 25 >>\nstream\n0 0 1 rg 10 10 80 80 re f\nendstream"),
      std::string::npos);

  tolv_test::TempDir dir("tolv-pdf-writer");
  pdf_test::write_file(dir / "square.pdf", bytes);
  EXPECT_TRUE(pdf_test::passes_pdf_tools(dir / "square.pdf"));
}

}  // namespace
}  // namespace tolv
