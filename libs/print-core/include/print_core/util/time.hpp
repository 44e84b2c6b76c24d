// RFC 3339 texts of UTC instants: "2026-01-02T03:04:05.120+00:00". The fraction has 3, 6
// or 9 digits and only when the sub-second part is not zero; the offset is never "Z".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string format_rfc3339(SystemTime instant);
std::string now_rfc3339();

// Reads any RFC 3339 date-time (any offset, "Z" or "z" included); nullopt when malformed.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

}  // namespace tolv
