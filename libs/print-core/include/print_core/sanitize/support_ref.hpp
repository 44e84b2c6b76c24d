// Support references that tie a failure the user sees to its log line and receipt.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

inline constexpr std::string_view kSupportRefPrefix = "QV-UI-";
// No I, O, 0 or 1, so that a reference read out aloud is not misheard.
inline constexpr std::string_view kSupportRefAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// "QV-UI-" and six characters drawn uniformly from the alphabet with this thread's generator.
std::string new_support_ref();

}  // namespace tolv
