// Repairs of the framing mistakes real printers make, shared by both IPP message readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolv::detail {

// Re-frames a textWithLanguage or nameWithLanguage value sent without its outer length, and
// drops a begCollection sent with neither length nor members. Anything else that does not
// frame, a message cut off included, gives none.
std::optional<std::string> repair_ipp_framing(std::string_view in);

}  // namespace tolv::detail
