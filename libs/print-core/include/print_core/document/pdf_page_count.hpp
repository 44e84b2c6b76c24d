// Page count of a PDF made by someone else, for the inspection card of a file to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolv {

// Absent unless `bytes` start with "%PDF-". Counts the page dictionaries written in plain
// text, so pages inside compressed object streams are not seen; never less than 1. A cheap
// estimate for the inspection card that no damaged or hostile file can make slow.
std::optional<std::uint32_t> count_pdf_pages(std::string_view bytes);

// The plain-text count alone: "/Type" (white space allowed) "/Page" not followed by a letter.
std::uint32_t count_plain_page_dictionaries(std::string_view bytes);

}  // namespace tolv
