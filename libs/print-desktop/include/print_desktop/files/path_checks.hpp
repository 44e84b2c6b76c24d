// Checks of every file or folder path that arrives from the front end: a clean absolute
// path, no symbolic link at the place named, nothing inside the application's data folder
// except its "Scans" folder. A refusal is the user's text; one that stands for a failed query
// of the system carries that error too, for the caller to log beside a support reference.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "print_core/result.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv {

struct PathRefusal {
  std::string message;           // the text for the user, without a reference
  std::optional<IoError> cause;  // the failed query behind it, when there was one

  friend bool operator==(const PathRefusal&, const PathRefusal&) = default;
};
// A checked path, or why it was refused.
using CheckedPath = Result<std::filesystem::path, PathRefusal>;

// A "file://" URL as the local path it names (its decoded bytes, UTF-8 or not); any other text
// trimmed as it stands; or the URL's refusal.
Result<std::string, std::string> file_url_to_path_text(std::string_view text);
// The extended-length prefix removed; any other text is returned byte for byte.
std::string strip_verbatim_prefix(std::string_view path);
// A path as text to show: ill-formed UTF-8 replaced with U+FFFD, the extended-length prefix
// removed. Only for showing: a replaced name may be another file's, so nothing is opened by it.
std::string lossy_utf8_string(const std::filesystem::path& path);
bool has_dot_segment(std::string_view text);

// The normalised form of a clean absolute path, or nothing when the text is not one.
std::optional<std::filesystem::path> clean_absolute_path(std::string_view text);
// Whether `path` lies inside `folder`, by whole components.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);
// The reparse-point rule of this platform: the entry itself is a symbolic link.
bool is_link_entry(const std::filesystem::file_status& status);
// The metadata of the entry itself, without following a link. A path holding a NUL byte names
// nothing the system can look up (the call would cut it short): that query fails with
// invalid_argument, as the system refuses any other path it cannot take.
std::filesystem::file_status entry_status(const std::filesystem::path& path, std::error_code& code);
// The refusal `message` for a failed query of `path`; its cause names the path (a NUL byte in
// it shown as a backslash and "0").
PathRefusal path_io_refusal(std::string_view message, const std::error_code& code,
                            const std::filesystem::path& path);

CheckedPath validate_print_file(std::string_view input, const std::filesystem::path& data_dir);
CheckedPath validate_save_folder(std::string_view input, const std::filesystem::path& data_dir);

}  // namespace tolv
