#include "print_core/document/selected_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr std::string_view kMissing = "Selected file does not exist or cannot be read.";
constexpr std::string_view kUnsafeOpen =
    "Could not open selected file safely (symlinks and special files are not permitted).";
constexpr std::string_view kNoMetadata = "Could not inspect selected file.";
constexpr std::string_view kNotRegular = "Selected path is not a regular file.";
constexpr std::string_view kFolder = "Selected path is a folder, not a file.";
constexpr std::string_view kLink = "Refused to read through a symbolic link or reparse point.";

std::string error_text(int error_number) { return std::strerror(error_number); }

}  // namespace

long OpenFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

Result<SelectedFile> open_selected_file(std::string_view path, ErrorKind error_kind) {
  const std::string path_text(path);
  // The system call would stop at a NUL and open another file than the one named.
  if (path_text.find('\0') != std::string::npos) {
    return fail(error_record_with_detail(
        error_kind, kUnsafeOpen,
        fmt::format("open {}: file name contained an unexpected NUL byte", path_text)));
  }
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. O_NOFOLLOW: a final link is
  // refused by the open itself rather than after it. O_NOCTTY: a terminal that is opened only
  // to be refused must not become the process's controlling terminal.
  const int fd = ::open(path_text.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const std::string detail = fmt::format("open {}: {}", path_text, error_text(err));
    if (err == ENOENT) return fail(error_record_with_detail(error_kind, kMissing, detail));
    if (err == ELOOP) return fail(error_record_new(error_kind, kLink, "windows reparse point rejected"));
    return fail(error_record_with_detail(error_kind, kUnsafeOpen, detail));
  }
  OpenFile file(fd);
  struct stat meta {};
  if (::fstat(fd, &meta) != 0) {
    return fail(error_record_with_detail(error_kind, kNoMetadata,
                                         fmt::format("fstat {}: {}", path_text, error_text(errno))));
  }
  if (!S_ISREG(meta.st_mode) && !S_ISDIR(meta.st_mode)) {
    return fail(error_record_new(error_kind, kNotRegular, "not regular file (FIFO/socket/device rejected)"));
  }
  if (S_ISDIR(meta.st_mode)) return fail(error_record_new(error_kind, kFolder, "is_dir"));
  struct stat link_meta {};
  if (::lstat(path_text.c_str(), &link_meta) == 0 && S_ISLNK(link_meta.st_mode)) {
    return fail(error_record_new(error_kind, kLink, "windows reparse point rejected"));
  }
  // Reads of a regular file never block; clear the flag so the handle behaves as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return SelectedFile{std::move(file), static_cast<std::uint64_t>(meta.st_size)};
}

std::optional<std::string> read_remaining_capped(OpenFile file, std::string header, std::size_t limit) {
  if (header.size() >= limit) return header;
  // One byte beyond the limit tells a file of exactly `limit` bytes from a longer one.
  const std::size_t allowed = limit - header.size() + 1;
  std::string content = std::move(header);
  const std::size_t start = content.size();
  std::size_t got = 0;
  constexpr std::size_t kChunk = 1 << 20;
  while (got < allowed) {
    const std::size_t want = std::min(kChunk, allowed - got);
    content.resize(start + got + want);
    const long n = file.read_some(content.data() + start + got, want);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(start + got);
  file.close();
  if (got > limit - start) return std::nullopt;
  return content;
}

std::string_view path_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

std::string path_extension_lower(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return ascii_lowercase(ext);
}

}  // namespace tolv
