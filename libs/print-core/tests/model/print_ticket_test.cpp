/*
 * Checks two questions asked of a print ticket: does it carry a job password that counts, and does
 * it ask for something a plain stream cannot express. Each case starts from a fresh plain_ticket()
 * and changes just what the case is about, so cases cannot affect each other.
 */
#include "print_core/model/print_ticket.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

// The baseline for both tests: these values must count as needing no IPP options, or the cases
// that expect false would fail for the wrong reason.
PrintTicket plain_ticket() {
  PrintTicket ticket;
  ticket.file_path = "/tmp/a.pdf";
  ticket.copies = 1;
  ticket.sides = "one-sided";
  ticket.media = "iso_a4_210x297mm";
  ticket.color_mode = "color";
  ticket.orientation = 3;
  return ticket;
}

TEST(PrintTicket, JobPasswordCountsOnlyWithNonBlankCharacters) {
  const struct {
    std::optional<std::string> job_password;
    bool present;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {" ", false},
      {"\t\n \xe3\x80\x80\xc2\xa0", false},  // ideographic and no-break spaces are white space too
      {"1234", true},
      {" 12 ", true},
  };
  for (const auto& c : cases) {
    auto ticket = plain_ticket();
    ticket.job_password = c.job_password;
    EXPECT_EQ(print_ticket_has_job_password(ticket), c.present) << c.job_password.value_or("<none>");
  }
}

TEST(PrintTicket, NeedsIppOptionsBeyondAPlainStream) {
  const struct {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*change)(PrintTicket&);
    bool needs;
  } cases[] = {
      {"plain", [](PrintTicket&) {}, false},
      {"auto colour", [](PrintTicket& t) { t.color_mode = "auto"; }, false},
      {"Monochrome is not monochrome", [](PrintTicket& t) { t.color_mode = "Monochrome"; }, false},
      {"media, username and password do not count",
       [](PrintTicket& t) {
         t.media = "na_legal_8.5x14in";
         t.username = "u";
         t.password = "p";
       },
       false},
      {"empty media_type", [](PrintTicket& t) { t.media_type = ""; }, false},
      {"blank job password", [](PrintTicket& t) { t.job_password = " "; }, false},
      {"copies", [](PrintTicket& t) { t.copies = 2; }, true},
      {"sides", [](PrintTicket& t) { t.sides = "two-sided-long-edge"; }, true},
      {"monochrome", [](PrintTicket& t) { t.color_mode = "monochrome"; }, true},
      {"orientation", [](PrintTicket& t) { t.orientation = 4; }, true},
      {"blank media_type", [](PrintTicket& t) { t.media_type = " "; }, true},
      {"media_source", [](PrintTicket& t) { t.media_source = "tray-2"; }, true},
      {"resolution", [](PrintTicket& t) { t.resolution = "600dpi"; }, true},
      {"print_scaling", [](PrintTicket& t) { t.print_scaling = "fit"; }, true},
      {"output_bin", [](PrintTicket& t) { t.output_bin = "top"; }, true},
      {"print_quality", [](PrintTicket& t) { t.print_quality = 0; }, true},
      {"finishing", [](PrintTicket& t) { t.finishing = 3; }, true},
      {"job password", [](PrintTicket& t) { t.job_password = "1234"; }, true},
  };
  for (const auto& c : cases) {
    auto ticket = plain_ticket();
    c.change(ticket);
    // Empty and blank text are judged per field: a media_type of one space counts while an empty
    // one does not, but a job password of one space does not count. print_quality counts even at
    // 0, so being set matters, not the value.
    EXPECT_EQ(print_ticket_needs_ipp_options(ticket), c.needs) << c.name;
  }
}

}  // namespace
}  // namespace tolv
