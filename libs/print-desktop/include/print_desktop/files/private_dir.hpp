// Private folders handed to an outside program, and the capped read of a file that program
// wrote there: only a regular file really inside the folder is ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/util/io_error.hpp"

namespace tolv {

// Creates "<prefix>-<uuid v4>" in the system's temporary folder (TMPDIR honoured), readable
// by this user only. Fails when anything of that name exists.
IoResult<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

// Reads `file` when it is a regular file lying inside `folder` (after resolving links on the
// way to it, but not a link itself) and holds at most `cap` bytes; nullopt otherwise, with no
// reason. The file is opened relative to the folder one component at a time without following
// links and without blocking, so the file read is the one that was checked. `file` is used as
// it stands (a relative path is resolved against the current folder, not against `folder`).
std::optional<std::string> read_file_in_dir_capped(const std::filesystem::path& folder,
                                                   const std::filesystem::path& file, std::uint64_t cap);

}  // namespace tolv
