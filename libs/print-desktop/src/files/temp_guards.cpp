/*
 * Deletes the guarded temporary file or folder on destruction; an empty path guards nothing, and
 * errors are dropped because a destructor must not throw.
 */
#include "print_desktop/files/temp_guards.hpp"

#include <system_error>

namespace tolv {

TempFileGuard::~TempFileGuard() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

TempDirGuard::~TempDirGuard() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace tolv
