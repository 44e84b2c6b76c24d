/*
 * Hands over, replaces and closes one owned descriptor, with -1 for none.
 */
#include "print_core/util/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace tolv {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  const int held = fd_;
  fd_ = fd < 0 ? -1 : fd;
  if (held >= 0 && held != fd_) {
    // Closing must not disturb an errno the caller has yet to read.
    const int saved = errno;
    ::close(held);
    errno = saved;
  }
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // Ownership ends before the close, so a failed close is not repeated.
  return ::close(release()) == 0 ? 0 : errno;
}

}  // namespace tolv
