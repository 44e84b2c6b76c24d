// The two eSCL client profiles, the waits of an eSCL scan and the request headers of the
// AirScan profile.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tolv {

enum class EsclProfile : std::uint8_t {
  AirScan = 0,  // AirScan headers; "pdf" is requested as JPEG
  Mopria = 1,   // no extra headers; "pdf" is requested as PDF
};

// "AirScan" or "Mopria": the text of the profile wherever it is shown.
std::string_view escl_profile_name(EsclProfile profile);

struct EsclTimings {
  std::chrono::milliseconds first_page_delay{1500};      // after job creation; skipped when zero
  std::chrono::milliseconds missing_page_delay{750};     // after NextDocument 404/410
  std::chrono::milliseconds busy_delay{1000};            // after 409/425/503 or a transport error
  std::chrono::milliseconds empty_page_delay{500};       // after a 200 with an empty body
  std::chrono::milliseconds status_poll_interval{1000};  // between two ScannerStatus reads
  std::chrono::milliseconds status_wait_limit{15000};    // longest one idle wait lasts

  friend bool operator==(const EsclTimings&, const EsclTimings&) = default;
};

using HttpHeaderField = std::pair<std::string_view, std::string_view>;

// The headers the AirScan profile adds to job, status, page and clean-up requests (and every
// capability probe), in the order they are sent.
inline constexpr std::array<HttpHeaderField, 5> kAirScanHeaders{{
    {"Accept", "*/*"},
    {"User-Agent", "AirScanScanner/63.2 CFNetwork/3860.100.1 Darwin/25.0.0"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"Connection", "keep-alive"},
    {"Cache-Control", "no-cache"},
}};

}  // namespace tolv
