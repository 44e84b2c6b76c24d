// IoError: the failure of the file stores and of guarded resolution and connect, which
// report an I/O error kind and a text rather than an ErrorRecord.
#pragma once

#include <string>
#include <system_error>

#include "print_core/result.hpp"

namespace tolv {

enum class IoErrorKind {
  InvalidInput,
  InvalidData,
  PermissionDenied,
  TimedOut,
  NotFound,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;

  friend bool operator==(const IoError&, const IoError&) = default;
};

// Classifies an OS error code; `context` leads the text ("open known_devices.json: ...").
IoError io_error_from(const std::error_code& code, std::string_view context);
IoError io_error_from_errno(int error_number, std::string_view context);

template <class T>
using IoResult = Result<T, IoError>;
using IoStatus = Status<IoError>;

}  // namespace tolv
