// Opening a file the user selected for printing: only a plain regular file reached without a
// link is read, and everything is read from the one open handle, so nothing that swaps the
// path afterwards can change what is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"
#include "print_core/util/unique_fd.hpp"

namespace tolv {

// An open file descriptor for reading; closed when destroyed.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  void close() noexcept { fd_.reset(); }

  // One read call into `buffer`; the number of bytes read or -1 with errno set.
  long read_some(char* buffer, std::size_t size);

 private:
  UniqueFd fd_;
};

struct SelectedFile {
  OpenFile file;
  std::uint64_t size_bytes = 0;  // from the metadata of the open handle
};

// Opens `path` for reading without blocking (a FIFO must not hang the caller) and without
// following a final symbolic link, and refuses anything but a regular file. Refusals carry
// `error_kind` and before_effect true.
Result<SelectedFile> open_selected_file(std::string_view path, ErrorKind error_kind);

// Returns `header` followed by the rest of the file when the whole is at most `limit` bytes;
// absent on a read error or a longer file. Takes the file and closes it.
std::optional<std::string> read_remaining_capped(OpenFile file, std::string header, std::size_t limit);

// The last component of a path, trailing slashes ignored; empty for "", "/", "." and "..".
std::string_view path_file_name(std::string_view path);
// The extension of the last component (after its last dot, not a leading dot), ASCII
// lower-cased; empty when there is none or it is not valid UTF-8.
std::string path_extension_lower(std::string_view path);

}  // namespace tolv
