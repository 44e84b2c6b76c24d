// Page count of a PDF made by someone else, for the inspection card of a file to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolv {

// Absent unless `bytes` start with "%PDF-". The pages are counted by qpdf, which also sees pages
// in compressed object streams; when qpdf cannot make sense of the file, plain-text "/Type
// /Page" dictionaries are counted instead. Never less than 1.
std::optional<std::uint32_t> count_pdf_pages(std::string_view bytes);

// The plain-text count alone: "/Type" (white space allowed) "/Page" not followed by a letter.
std::uint32_t count_plain_page_dictionaries(std::string_view bytes);

}  // namespace tolv
