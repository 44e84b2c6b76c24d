/*
 * Builds error records and translates error kinds between numeric codes and names. One name table
 * serves both the code check and the name lookup, with an empty entry meaning that no kind has
 * that code. The four public constructors all go through make and differ in the before_effect flag
 * and in how they take the detail text.
 */
#include "print_core/model/error_record.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace tolv {
namespace {

ErrorRecord make(ErrorKind kind, std::string_view message, std::string detail, bool before_effect) {
  ErrorRecord record;
  record.message = std::string(message);
  record.detail = std::move(detail);
  record.before_effect = before_effect;
  record.kind = kind;
  return record;
}

// Indexed by numeric code, so the empty entry at 7 must stay to keep SpoolerUnconfirmed at 8.
constexpr std::array<std::string_view, 12> kKindNames = {
    "RefusedInput",          "UnreadableFile", "BadAddressOrClient", "ConversionLimit",
    "CapabilityOrPreflight", "ConnectOrTls",   "HelperMissing",      "",
    "SpoolerUnconfirmed",    "Submission",     "JobCreation",        "ScanTransfer",
};

}  // namespace

std::optional<ErrorKind> error_kind_from_code(std::int64_t code) {
  // Checking for negatives first keeps the later unsigned cast in range. Codes -1 and 12 stop
  // here, and 7 stops at the next check.
  if (code < 0 || code >= static_cast<std::int64_t>(kKindNames.size())) return std::nullopt;
  if (kKindNames[static_cast<std::size_t>(code)].empty()) return std::nullopt;
  return static_cast<ErrorKind>(code);
}

std::string_view error_kind_name(ErrorKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  return code < kKindNames.size() ? kKindNames[code] : std::string_view{};
}

std::ostream& operator<<(std::ostream& out, ErrorKind kind) {
  const std::string_view name = error_kind_name(kind);
  // The cast to int makes the code print as a number even if its type is a character type.
  if (name.empty()) return out << "ErrorKind(" << static_cast<int>(kind_code(kind)) << ")";
  return out << name;
}

ErrorRecord error_record_new(ErrorKind kind, std::string_view message, std::string_view detail) {
  return make(kind, message, std::string(detail), true);
}

ErrorRecord error_record_with_detail(ErrorKind kind, std::string_view message, std::string detail) {
  return make(kind, message, std::move(detail), true);
}

// The two stop variants set before_effect to false; the other two set it to true.
ErrorRecord error_record_new_stop(ErrorKind kind, std::string_view message, std::string_view detail) {
  return make(kind, message, std::string(detail), false);
}

ErrorRecord error_record_with_detail_stop(ErrorKind kind, std::string_view message, std::string detail) {
  return make(kind, message, std::move(detail), false);
}

}  // namespace tolv
