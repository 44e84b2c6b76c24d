// A checked folder held open by its descriptor. Every file written after a check is created,
// written, linked, renamed and removed relative to this descriptor, never by path again: a
// folder swapped for a symbolic link after the check cannot redirect a write, because the
// folder is reached one component at a time and no component may be a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "print_core/util/io_error.hpp"
#include "print_core/util/unique_fd.hpp"

namespace tolv {

// Writes every byte (retrying short writes); 0 or the errno value of the failure.
int write_all_to_fd(int fd, std::string_view bytes);

class HeldFolder {
 public:
  // Opens the absolute `path` from "/" one component at a time, each with O_DIRECTORY |
  // O_NOFOLLOW relative to the descriptor before. A symbolic link on the way fails (ELOOP or
  // ENOTDIR), as does a missing folder (ENOENT).
  static IoResult<HeldFolder> open(const std::filesystem::path& path);
  // As open, and makes each missing folder on the way (mkdirat, 0777 narrowed by the umask).
  static IoResult<HeldFolder> open_creating(const std::filesystem::path& path);

  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;

  int fd() const { return fd_.get(); }
  // The path the folder was opened by, for results and messages only.
  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path path_of(std::string_view name) const;

  // The names below are single plain components (no "/", not "." or ".."); any other name
  // fails with EINVAL. Results are 0 or an errno value where not an IoResult.

  // A new file, created exclusively (an existing name or a link there fails), for writing.
  IoResult<UniqueFd> create_file(std::string_view name, mode_t mode) const;
  // The entry itself, without following a link (fstatat AT_SYMLINK_NOFOLLOW).
  int entry(std::string_view name, struct stat& out) const;
  // A second name for a file of this folder (linkat); an existing `to` fails with EEXIST.
  int link(std::string_view from, std::string_view to) const;
  // Moves `from` over `to` in one step (renameat).
  int rename(std::string_view from, std::string_view to) const;
  // Removes the file `name`, ignoring every failure.
  void remove(std::string_view name) const noexcept;

 private:
  HeldFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  static IoResult<HeldFolder> open_walking(const std::filesystem::path& path, bool create);

  UniqueFd fd_;
  std::filesystem::path path_;
};

// Whether `name` is one plain file name: not empty, no "/", no NUL, not "." or "..".
bool is_plain_file_name(std::string_view name);

}  // namespace tolv
