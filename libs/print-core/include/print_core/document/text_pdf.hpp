// Plain text typeset into a simple PDF for printers that take PDF, not bare text: Courier 10
// on the ticket's paper, fixed margins, lines hard-wrapped by characters.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

struct PaperSize {
  float width_pt = 0;
  float height_pt = 0;
};

// A4, A3 or Legal when the media name (ASCII case ignored) contains "a4", "a3" or "legal",
// in that order of preference; US Letter otherwise.
PaperSize paper_size_points(std::string_view media_name);

// One byte per character: TAB becomes a space, printable ASCII stays, everything else "?".
char pdf_text_char(char32_t character);

// `text` is UTF-8 (an ill-formed byte counts as U+FFFD). Never fails; text beyond 5,000 pages
// is dropped, and an empty text gives one blank page.
std::string text_to_pdf(std::string_view text, std::string_view media_name);

}  // namespace tolv
