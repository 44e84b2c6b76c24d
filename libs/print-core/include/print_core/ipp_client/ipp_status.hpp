// IPP status codes as the system judges and names them: a reply's code is reduced to the
// codes the decoder knows (others become 0xFFFF), is a success at 0x03FF or below, and is
// named in messages in UpperCamelCase ("ServerErrorBusy").
#pragma once

#include <cstdint>
#include <string_view>

namespace tolv {

inline constexpr std::uint16_t kIppStatusUnknown = 0xFFFF;
inline constexpr std::uint16_t kIppStatusOkIgnoredOrSubstituted = 0x0001;
inline constexpr std::uint16_t kIppStatusClientErrorNotFound = 0x0406;
inline constexpr std::uint16_t kIppStatusRequestEntityTooLong = 0x0408;
inline constexpr std::uint16_t kIppStatusOperationNotSupported = 0x0501;
inline constexpr std::uint16_t kIppStatusVersionNotSupported = 0x0503;
inline constexpr std::uint16_t kIppStatusServerErrorBusy = 0x0507;

// 0x0000-0x0002, 0x0400-0x0412 and 0x0500-0x0509 stay; every other code becomes 0xFFFF.
std::uint16_t reduce_ipp_status(std::uint16_t code);

// True for a reduced status of at most 0x03FF.
constexpr bool ipp_status_is_success(std::uint16_t reduced) { return reduced <= 0x03FF; }

// The name of a reduced status; "UnknownStatusCode" for anything unrecognised.
std::string_view ipp_status_name(std::uint16_t reduced);

}  // namespace tolv
