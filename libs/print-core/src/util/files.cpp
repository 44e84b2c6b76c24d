/*
 * Provides advisory file locks based on flock and replacement of a whole file in one step. A lock
 * either borrows a descriptor from the caller or also owns the one it opened; both kinds come from
 * the same acquiring routine and end in the same release. The file writer takes no lock itself: it
 * fills a temporary file beside the target and renames it into place, so readers find the old
 * content or the new, not a mixture.
 */
#include "print_core/util/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "print_core/util/uuid.hpp"

namespace tolv {

IoResult<FileLock> FileLock::acquire(const std::filesystem::path& path, LockMode mode, bool create,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. Existing content
  // is left alone, as nothing here truncates.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (create) {
    flags |= O_CREAT;
  }
  UniqueFd file(::open(path.c_str(), flags, 0600));
  if (!file) {
    return fail(io_error_from_errno(errno, "open " + path.filename().string()));
  }
  auto lock = acquire_fd(file.get(), mode, deadline);
  if (!lock) {
    return fail(std::move(lock).error());
  }
  // Until this line the lock only borrows the descriptor. Moving the owner in keeps the same
  // descriptor open, so the lock's own copy of the number stays valid.
  lock->owned_ = std::move(file);
  return lock;
}

// The caller keeps ownership of the descriptor and must hold it open as long as the lock lives.
// Without a deadline the wait is unlimited; with one that has already passed, the lock is still
// tried once.
IoResult<FileLock> FileLock::acquire_fd(int fd, LockMode mode,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  if (!deadline) {
    while (::flock(fd, operation) != 0) {
      if (errno != EINTR) {
        return fail(io_error_from_errno(errno, "lock"));
      }
    }
    return FileLock(fd);
  }
  // flock has no timed wait: try without blocking, then again after a short pause.
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return fail(io_error_from_errno(errno, "lock"));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= *deadline) {
      return fail(IoError{IoErrorKind::TimedOut, "timed out waiting for the file lock"});
    }
    // The pause doubles from 1 ms through 2, 4, 8, 16 and 32 to a ceiling of 50 ms, and is cut
    // short so as not to sleep past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, *deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return FileLock(fd);
}

// The source is left with -1, so its destructor doesn't unlock what has moved here.
FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::move(other.owned_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Unlocking must come before the owned descriptor is closed. Setting -1 makes a second call
// harmless, and a borrowed descriptor stays open.
void FileLock::release() noexcept {
  if (fd_ < 0) {
    return;
  }
  ::flock(fd_, LOCK_UN);
  fd_ = -1;
  owned_.reset();
}

IoStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               std::string_view temp_stem) {
  const std::string stem = temp_stem.empty() ? target.filename().string() : std::string(temp_stem);
  // The temporary file sits in the target's folder because rename can't cross file systems. The
  // new file also brings its own 0600 mode; that of a replaced target is not carried over.
  const auto temp = target.parent_path() / ("." + stem + "." + new_uuid_v4() + ".tmp");
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    return fail(io_error_from_errno(errno, "create " + temp.filename().string()));
  }
  const int fd = file.get();
  // The error number is passed in by value because closing and unlinking may change errno.
  auto discard = [&](int error_number, std::string_view step) {
    file.reset();
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(error_number, std::string(step) + " " + target.filename().string()));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return discard(errno, "write");
    }
    // A write may accept only part of the data, so the loop carries on from what has been written.
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps the target name from pointing at data that hasn't reached the
  // disk.
  if (::fsync(fd) != 0) {
    return discard(errno, "flush");
  }
  if (const int error_number = file.close(); error_number != 0) {
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(error_number, "close " + target.filename().string()));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(error_number, "replace " + target.filename().string()));
  }
  return ok;
}

}  // namespace tolv
