// File primitives shared by the stores: whole-file locks that hold across processes and
// the atomic replace of a file's contents.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "print_core/util/io_error.hpp"
#include "print_core/util/unique_fd.hpp"

namespace tolv {

enum class LockMode { Shared, Exclusive };

// A whole-file lock (flock(2)): shared for readers, exclusive for writers, waited for until an
// optional deadline (none: as long as it takes). flock rather than fcntl locks, which drop when any other
// descriptor of the same file in this process closes. Released when the object is destroyed.
class FileLock {
 public:
  // Opens (creating when asked) `path` and takes the lock on it. Past `deadline` the wait
  // fails with TimedOut "timed out waiting for the file lock".
  static IoResult<FileLock> acquire(
      const std::filesystem::path& path, LockMode mode, bool create = true,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Takes the lock on a descriptor owned elsewhere (the locked file itself is read or
  // appended through it); the descriptor stays open when the lock goes.
  static IoResult<FileLock> acquire_fd(
      int fd, LockMode mode, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release() noexcept;

  int fd_ = -1;
  UniqueFd owned_;  // the descriptor acquire opened; none for acquire_fd
};

// Writes `bytes` to a temporary file beside `target`, flushes it to disk and renames it over
// `target` in one step; the temporary file is removed on any failure. The temporary file is
// "." + `temp_stem` + "." + a new UUID + ".tmp"; an empty stem means the target's file name.
IoStatus write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               std::string_view temp_stem = {});

}  // namespace tolv
