// ErrorRecord: the one error value of every operation below the command layer. The job
// ladder decides on `before_effect` whether the next route of a job may be tried.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/result.hpp"

namespace tolv {

// Failure classes; the code follows the stage at which the operation failed.
enum class ErrorKind : std::uint8_t {
  RefusedInput = 0,
  UnreadableFile = 1,
  BadAddressOrClient = 2,
  ConversionLimit = 3,
  CapabilityOrPreflight = 4,
  ConnectOrTls = 5,
  HelperMissing = 6,
  // 7 is unassigned.
  SpoolerUnconfirmed = 8,  // the OS print queue did not confirm the job
  Submission = 9,
  JobCreation = 10,
  ScanTransfer = 11,
};

struct ErrorRecord {
  std::string message;  // the sentence for the user, ending in a period
  std::string detail;   // the technical cause, may be empty
  std::optional<std::uint16_t> http_status;
  bool before_effect = true;  // true: nothing can have reached the device
  bool timed_out = false;
  ErrorKind kind = ErrorKind::RefusedInput;

  friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};

// Records carry the kind as its number; these convert both ways.
constexpr std::uint8_t kind_code(ErrorKind kind) { return static_cast<std::uint8_t>(kind); }
// Empty for a number no kind has (7 and above 11).
std::optional<ErrorKind> error_kind_from_code(std::int64_t code);
// The enumerator's name, for logs and test messages.
std::string_view error_kind_name(ErrorKind kind);
std::ostream& operator<<(std::ostream& out, ErrorKind kind);

// before_effect true: the next route may be tried.
ErrorRecord error_record_new(ErrorKind kind, std::string_view message, std::string_view detail);
ErrorRecord error_record_with_detail(ErrorKind kind, std::string_view message, std::string detail);
// before_effect false: the job stops for review.
ErrorRecord error_record_new_stop(ErrorKind kind, std::string_view message, std::string_view detail);
ErrorRecord error_record_with_detail_stop(ErrorKind kind, std::string_view message, std::string detail);

}  // namespace tolv
