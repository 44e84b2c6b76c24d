/*
 * Opens a folder once and then works on its entries through the held descriptor, so a later rename
 * or swap of the path can't redirect those operations. Opening walks down from the root one
 * component at a time and refuses symbolic links at each step, optionally creating what is
 * missing. The entry operations take single names, which are checked before they reach the system.
 * The stored path serves only to build path text.
 */
#include "print_core/util/held_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolv {
namespace {

namespace fs = std::filesystem;

// O_PATH: a folder the user may enter but not list (mode 0711) can still be walked through.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0777;  // narrowed by the umask

IoError folder_error(int error_number, const fs::path& path) {
  return io_error_from_errno(error_number, "open folder " + path.string());
}

}  // namespace

// Returns 0 or an errno value. On failure part of the data may already have been written.
int write_all_to_fd(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would otherwise make this loop spin for ever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Keeps the calls below inside the held folder: a slash or ".." would lead out of it, and a zero
// byte would cut the name short when passed as a C string.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

IoResult<HeldFolder> HeldFolder::open(const fs::path& path) { return open_walking(path, false); }

IoResult<HeldFolder> HeldFolder::open_creating(const fs::path& path) { return open_walking(path, true); }

IoResult<HeldFolder> HeldFolder::open_walking(const fs::path& path, bool create) {
  const std::string& text = path.native();
  // The walk starts at the root, so a relative path has no meaning here.
  if (!path.is_absolute() || text.find('\0') != std::string::npos) return fail(folder_error(EINVAL, path));
  UniqueFd current(::open("/", kFolderFlags));
  if (!current) return fail(folder_error(errno, path));
  for (const fs::path& component : path.relative_path()) {
    const std::string& name = component.native();
    if (name.empty()) continue;  // a trailing separator
    // "." and ".." inside the path are refused with EINVAL, not resolved.
    if (!is_plain_file_name(name)) return fail(folder_error(EINVAL, path));
    int next = ::openat(current.get(), name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because another process may have made the folder since the first
      // attempt. The second open then decides whether it is usable.
      if (::mkdirat(current.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return fail(folder_error(errno, path));
      }
      next = ::openat(current.get(), name.c_str(), kFolderFlags);
    }
    if (next < 0) return fail(folder_error(errno, path));
    // The parent is closed only now, after the child has been opened relative to it.
    current = UniqueFd(next);
    struct stat st {};
    // O_PATH with O_NOFOLLOW could hand back the link itself; only a folder goes on.
    if (::fstat(current.get(), &st) != 0) return fail(folder_error(errno, path));
    if (!S_ISDIR(st.st_mode)) return fail(folder_error(ENOTDIR, path));
  }
  return HeldFolder(std::move(current), path);
}

// Joins text only. If the folder has been moved since it was opened, the result no longer leads to
// the held one.
fs::path HeldFolder::path_of(std::string_view name) const { return path_ / fs::path(std::string(name)); }

// O_EXCL makes this fail with EEXIST if the name is taken, even by a dangling link, so an existing
// file is not opened or changed. The umask still narrows the mode.
IoResult<UniqueFd> HeldFolder::create_file(std::string_view name, mode_t mode) const {
  if (!is_plain_file_name(name)) return fail(io_error_from_errno(EINVAL, "create file"));
  const std::string text(name);
  const int fd =
      ::openat(fd_.get(), text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(io_error_from_errno(errno, "create " + text));
  return UniqueFd(fd);
}

// Returns 0 or an errno value, ENOENT meaning the name is free. A symbolic link is described
// itself, not its target.
int HeldFolder::entry(std::string_view name, struct stat& out) const {
  if (!is_plain_file_name(name)) return EINVAL;
  const std::string text(name);
  return ::fstatat(fd_.get(), text.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Fails with EEXIST if the new name is taken, so it can give a finished file its name without
// overwriting another. The old name remains until removed.
int HeldFolder::link(std::string_view from, std::string_view to) const {
  if (!is_plain_file_name(from) || !is_plain_file_name(to)) return EINVAL;
  const std::string a(from), b(to);
  return ::linkat(fd_.get(), a.c_str(), fd_.get(), b.c_str(), 0) == 0 ? 0 : errno;
}

// Unlike link, this replaces an existing file at the new name, in one step.
int HeldFolder::rename(std::string_view from, std::string_view to) const {
  if (!is_plain_file_name(from) || !is_plain_file_name(to)) return EINVAL;
  const std::string a(from), b(to);
  return ::renameat(fd_.get(), a.c_str(), fd_.get(), b.c_str()) == 0 ? 0 : errno;
}

// Best effort: failures, including a missing file, are not reported. With flags of 0 it doesn't
// remove folders.
void HeldFolder::remove(std::string_view name) const noexcept {
  if (!is_plain_file_name(name)) return;
  const std::string text(name);
  ::unlinkat(fd_.get(), text.c_str(), 0);
}

}  // namespace tolv
