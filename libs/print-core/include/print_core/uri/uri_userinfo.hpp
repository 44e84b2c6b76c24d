// Removal of user names and passwords from device URI texts before they are shown, logged,
// stored or sent on.
#pragma once

#include <string>
#include <string_view>

#include "print_core/sanitize/unicode_text.hpp"  // text_has_whitespace

namespace tolv {

// The text trimmed, with its user information taken out. An "escl://" wrapper is kept as
// written; a URL that parses with credentials comes back in the parser's serialisation, and
// texts that do not parse are scanned by hand for "user:password@".
std::string redact_uri_userinfo(std::string_view text);

}  // namespace tolv
