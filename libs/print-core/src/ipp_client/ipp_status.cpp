/*
 * Reduces IPP status codes to the known ones and gives them names. Codes fall into three blocks
 * starting at 0, 0x0400 and 0x0500, each with its own table. The table sizes also set which codes
 * count as known, so both functions stay in step when a table grows.
 */
#include "print_core/ipp_client/ipp_status.hpp"

#include <array>

namespace tolv {
namespace {

constexpr std::array<std::string_view, 3> kSuccessNames = {
    "SuccessfulOk",
    "SuccessfulOkIgnoredOrSubstitutedAttributes",
    "SuccessfulOkConflictingAttributes",
};

// The index is the code minus 0x0400, so the order must not change: 0x0406 is entry 6,
// ClientErrorNotFound.
constexpr std::array<std::string_view, 0x13> kClientErrorNames = {
    "ClientErrorBadRequest",
    "ClientErrorForbidden",
    "ClientErrorNotAuthenticated",
    "ClientErrorNotAuthorized",
    "ClientErrorNotPossible",
    "ClientErrorTimeout",
    "ClientErrorNotFound",
    "ClientErrorGone",
    "ClientErrorRequestEntityTooLong",
    "ClientErrorRequestValueTooLong",
    "ClientErrorDocumentFormatNotSupported",
    "ClientErrorAttributesOrValuesNotSupported",
    "ClientErrorUriSchemeNotSupported",
    "ClientErrorCharsetNotSupported",
    "ClientErrorConflictingAttributes",
    "ClientErrorCompressionNotSupported",
    "ClientErrorCompressionError",
    "ClientErrorDocumentFormatError",
    "ClientErrorDocumentAccessError",
};

// The index is the code minus 0x0500: 0x0507 is entry 7, ServerErrorBusy.
constexpr std::array<std::string_view, 0x0A> kServerErrorNames = {
    "ServerErrorInternalError",      "ServerErrorOperationNotSupported",
    "ServerErrorServiceUnavailable", "ServerErrorVersionNotSupported",
    "ServerErrorDeviceError",        "ServerErrorTemporaryError",
    "ServerErrorNotAcceptingJobs",   "ServerErrorBusy",
    "ServerErrorJobCanceled",        "ServerErrorMultipleDocumentJobsNotSupported",
};

}  // namespace

// A known code comes back unchanged. Codes in the gaps or past a table's end, such as 0x0003 or
// 0x0413, become kIppStatusUnknown.
std::uint16_t reduce_ipp_status(std::uint16_t code) {
  if (code < kSuccessNames.size()) return code;
  if (code >= 0x0400 && code < 0x0400 + kClientErrorNames.size()) return code;
  if (code >= 0x0500 && code < 0x0500 + kServerErrorNames.size()) return code;
  return kIppStatusUnknown;
}

// Checks the ranges again before indexing, so a code that was not reduced first cannot read
// outside a table.
std::string_view ipp_status_name(std::uint16_t reduced) {
  if (reduced < kSuccessNames.size()) return kSuccessNames[reduced];
  if (reduced >= 0x0400 && reduced < 0x0400 + kClientErrorNames.size())
    return kClientErrorNames[reduced - 0x0400];
  if (reduced >= 0x0500 && reduced < 0x0500 + kServerErrorNames.size())
    return kServerErrorNames[reduced - 0x0500];
  return "UnknownStatusCode";
}

}  // namespace tolv
