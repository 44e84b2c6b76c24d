#include "print_desktop/files/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "print_core/util/unique_fd.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

// Components of `inner` below `outer` when `inner` lies strictly inside it, compared
// component by component (so "scan" is no prefix of "scans").
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& outer,
                                                         const std::filesystem::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) {
      continue;  // a trailing separator of the folder
    }
    if (i == inner.end() || *o != *i) {
      return std::nullopt;
    }
  }
  std::vector<std::string> rest;
  for (; i != inner.end(); ++i) {
    if (!i->empty()) {
      rest.push_back(i->string());
    }
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  return rest;
}

}  // namespace

IoResult<std::filesystem::path> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return fail(io_error_from(ec, "temporary folder"));
  }
  std::filesystem::path dir = base / (std::string(prefix) + "-" + new_uuid_v4());
  // mkdir fails on anything already there, links included.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    return fail(io_error_from_errno(errno, "create " + dir.string()));
  }
  return dir;
}

std::optional<std::string> read_file_in_dir_capped(const std::filesystem::path& folder,
                                                   const std::filesystem::path& file, std::uint64_t cap) {
  std::error_code ec;
  const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
  if (ec) {
    return std::nullopt;
  }
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode)) {
    return std::nullopt;
  }
  const std::filesystem::path canonical_file = std::filesystem::canonical(file, ec);
  if (ec) {
    return std::nullopt;
  }
  const auto below = components_below(canonical_folder, canonical_file);
  if (!below) {
    return std::nullopt;
  }

  // Walk down from the folder itself, refusing links at every step, so that a swap of any
  // component after the checks above cannot lead the read anywhere else.
  UniqueFd dir(::open(canonical_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (dir.get() < 0) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k + 1 < below->size(); ++k) {
    UniqueFd next(::openat(dir.get(), (*below)[k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (next.get() < 0) {
      return std::nullopt;
    }
    dir = std::move(next);
  }
  // Non-blocking, so a FIFO or device put in the file's place cannot stall the open.
  UniqueFd fd(
      ::openat(dir.get(), below->back().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  if (size > cap) {
    return std::nullopt;
  }
  const std::uint64_t most = cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (bytes.size() < most) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, most - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > cap) {
    return std::nullopt;  // it grew while it was read
  }
  return bytes;
}

}  // namespace tolv
