/*
 * Checks how a document is wrapped in a PJL job and how documents carrying the UEL escape are
 * refused. One test compares a whole job byte for byte; the table starts each row from the same
 * plain ticket, changes one field and searches the result for text. wrap_pjl_job returns a
 * document that already opens with UEL unchanged, whereas reject_pjl_uel refuses that same
 * document, so the two functions treat it in opposite ways.
 */
#include <gtest/gtest.h>

#include "print_core/raw_print/pjl.hpp"

namespace tolv {
namespace {

PrintTicket plain_ticket() {
  PrintTicket t;
  t.copies = 1;
  t.sides = "one-sided";
  t.media = "na_letter_8.5x11in";
  t.color_mode = "color";
  t.orientation = 3;
  return t;
}

// Nine bytes: ESC, then %-12345X. Tests below cut off or recase the last one.
const std::string kUel = "\x1b%-12345X";

TEST(PjlWrap, WorkedExampleByteForByte) {
  PrintTicket t = plain_ticket();
  t.copies = 2;
  t.sides = "two-sided-short-edge";
  t.media = "iso_a4_210x297mm";
  t.orientation = 4;
  // The parentheses drop out of the name while the spaces and the dot stay. Orientation 4 gives
  // LANDSCAPE, the color mode adds no RENDERMODE line, and the closing UEL follows the document
  // with no line break between them.
  const std::string wrapped = wrap_pjl_job("%PDF-1.7 D", "Quarterly report (final).pdf", t, "PDF");
  const std::string expected = kUel +
                               "@PJL JOB NAME=\"Quarterly report final.pdf\"\r\n"
                               "@PJL SET COPIES=2\r\n"
                               "@PJL SET DUPLEX=ON\r\n"
                               "@PJL SET BINDING=SHORTEDGE\r\n"
                               "@PJL SET PAPER=A4\r\n"
                               "@PJL SET ORIENTATION=LANDSCAPE\r\n"
                               "@PJL ENTER LANGUAGE=PDF\r\n"
                               "%PDF-1.7 D" +
                               kUel + "@PJL EOJ\r\n" + kUel;
  EXPECT_EQ(wrapped, expected);
}

TEST(PjlWrap, TicketValuesMapToHeaderLines) {
  const struct {
    const char* what;
    void (*edit)(PrintTicket&);
    // Rows that are about a missing line put COPIES here, because the header still carries that
    // line.
    const char* present;
    // Text that must not occur anywhere in the wrapped job; null skips the check.
    const char* absent;
  } cases[] = {
      {"copies 0 becomes 1", [](PrintTicket& t) { t.copies = 0; }, "COPIES=1\r\n", nullptr},
      {"copies 9999 kept", [](PrintTicket& t) { t.copies = 9999; }, "COPIES=9999\r\n", nullptr},
      {"copies 10000 capped", [](PrintTicket& t) { t.copies = 10000; }, "COPIES=9999\r\n", nullptr},
      {"legal", [](PrintTicket& t) { t.media = "na_legal_8.5x14in"; }, "PAPER=LEGAL", nullptr},
      {"a3", [](PrintTicket& t) { t.media = "iso_a3_297x420mm"; }, "PAPER=A3", nullptr},
      {"bare A4", [](PrintTicket& t) { t.media = "A4"; }, "PAPER=A4", nullptr},
      {"a5 falls back", [](PrintTicket& t) { t.media = "iso_a5_148x210mm"; }, "PAPER=LETTER", nullptr},
      {"ledger falls back", [](PrintTicket& t) { t.media = "na_ledger_11x17in"; }, "PAPER=LETTER", nullptr},
      {"long edge", [](PrintTicket& t) { t.sides = "two-sided-long-edge"; }, "BINDING=LONGEDGE",
       "DUPLEX=OFF"},
      {"sides case matters", [](PrintTicket& t) { t.sides = "Two-Sided-Long-Edge"; }, "DUPLEX=OFF",
       "BINDING"},
      {"reverse landscape", [](PrintTicket& t) { t.orientation = 5; }, "ORIENTATION=LANDSCAPE", nullptr},
      {"reverse portrait", [](PrintTicket& t) { t.orientation = 6; }, "COPIES", "ORIENTATION"},
      {"Monochrome", [](PrintTicket& t) { t.color_mode = "Monochrome"; }, "RENDERMODE=GRAYSCALE", nullptr},
      {"colour", [](PrintTicket& t) { t.color_mode = "auto"; }, "COPIES", "RENDERMODE"},
  };
  for (const auto& c : cases) {
    // A fresh ticket for each row, so one edit can't leak into the next.
    PrintTicket t = plain_ticket();
    c.edit(t);
    const std::string wrapped = wrap_pjl_job("D", "job", t, "PDF");
    EXPECT_NE(wrapped.find(c.present), std::string::npos) << c.what;
    if (c.absent != nullptr) {
      EXPECT_EQ(wrapped.find(c.absent), std::string::npos) << c.what;
    }
  }
}

TEST(PjlWrap, NamesAndLanguagesAreFiltered) {
  const PrintTicket t = plain_ticket();
  // The quote, the parentheses, both UTF-8 bytes of the accented letter and the tab are removed.
  // The JOB line stays, with an empty name.
  EXPECT_NE(wrap_pjl_job("D", "\"()\xc3\xa9\t", t, "PDF").find("NAME=\"\"\r\n"), std::string::npos);
  const std::string long_name(100, 'a');
  EXPECT_NE(wrap_pjl_job("D", long_name, t, "PDF").find("NAME=\"" + std::string(64, 'a') + "\"\r\n"),
            std::string::npos);
  EXPECT_NE(wrap_pjl_job("D", "j", t, "").find("ENTER LANGUAGE=AUTO\r\n"), std::string::npos);
  // Nothing of !! survives the filter, so it ends as AUTO just like an empty language.
  EXPECT_NE(wrap_pjl_job("D", "j", t, "!!").find("ENTER LANGUAGE=AUTO\r\n"), std::string::npos);
}

TEST(PjlWrap, DocumentStartingWithUelIsLeftAlone) {
  const PrintTicket t = plain_ticket();
  const std::string own = kUel + "@PJL ENTER LANGUAGE=PCL\r\n";
  EXPECT_EQ(wrap_pjl_job(own, "j", t, "PDF"), own);
  // With a lowercase x the opening doesn't count as UEL here, so the document is wrapped;
  // reject_pjl_uel does match that spelling.
  const std::string lower = "\x1b%-12345x rest";
  EXPECT_TRUE(wrap_pjl_job(lower, "j", t, "PDF").starts_with(kUel + "@PJL JOB"));
}

TEST(PjlUel, RefusesEscapesAnywhere) {
  EXPECT_TRUE(reject_pjl_uel("plain document"));
  // The first eight bytes, without the final letter, are not an escape.
  EXPECT_TRUE(reject_pjl_uel(kUel.substr(0, 8)));
  EXPECT_TRUE(reject_pjl_uel(""));
  // Covers the start, the middle, both cases of the final letter and a match after 1000 bytes, so
  // a scan of only the opening bytes would fail.
  const std::string documents[] = {kUel, "abc\x1b%-12345x", "\x1b%-12345xabc", std::string(1000, 'p') + kUel};
  for (const std::string& doc : documents) {
    const auto result = reject_pjl_uel(doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::RefusedInput);
    EXPECT_TRUE(result.error().before_effect);
    EXPECT_EQ(result.error().detail, "embedded PJL UEL sequence detected in untrusted payload");
  }
  // Only the final letter may differ in case.
  EXPECT_TRUE(reject_pjl_uel("\x1b%-12345Y"));
}

}  // namespace
}  // namespace tolv
