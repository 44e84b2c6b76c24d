// Punycode decoding (RFC 3492), used to refuse "xn--" domain labels that do not decode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolv::detail {

// The code points the Punycode text encodes; absent when it is malformed or overflows.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace tolv::detail
