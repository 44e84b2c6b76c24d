/*
 * Sorts a system error into one of a few coarse kinds and puts the caller's context before the
 * system's message; the errno form only wraps its number and takes the same path.
 */
#include "print_core/util/io_error.hpp"

#include <cerrno>

namespace tolv {

IoError io_error_from(const std::error_code& code, std::string_view context) {
  IoErrorKind kind = IoErrorKind::Other;
  // Comparing with std::errc tests for equivalence, so matching codes of the system category count
  // too.
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    kind = IoErrorKind::PermissionDenied;
  } else if (code == std::errc::timed_out) {
    kind = IoErrorKind::TimedOut;
  } else if (code == std::errc::no_such_file_or_directory) {
    kind = IoErrorKind::NotFound;
  } else if (code == std::errc::invalid_argument) {
    kind = IoErrorKind::InvalidInput;
  }
  std::string text(context);
  if (!text.empty()) {
    text += ": ";
  }
  text += code.message();
  return {kind, std::move(text)};
}

IoError io_error_from_errno(int error_number, std::string_view context) {
  return io_error_from(std::error_code(error_number, std::generic_category()), context);
}

}  // namespace tolv
