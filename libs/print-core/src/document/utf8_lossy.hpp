// UTF-8 checks and lossy decoding for the document layer: kind detection asks whether a
// header is text, and plain text is decoded with U+FFFD for every invalid sequence (one per
// maximal invalid subpart, as the Unicode standard recommends).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::document_detail {

struct Utf8Check {
  bool valid = true;
  std::size_t valid_up_to = 0;    // length of the valid prefix
  bool truncated_at_end = false;  // the first fault is a sequence cut off by the end
};

Utf8Check check_utf8(std::string_view bytes);

// Decodes the code point at `pos` and moves `pos` past it; an invalid subpart gives U+FFFD.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// The bytes as valid UTF-8, invalid subparts replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tolv::document_detail
