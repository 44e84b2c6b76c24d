// Refused paths as a command answers them: the user's text, with a support reference and one
// warning in the log when a failed query of the system stands behind the refusal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/command_result.hpp"
#include "print_desktop/files/path_checks.hpp"

namespace tolv::desktop {

// The refusal's message; with a cause, logged with a fresh reference that the text then carries.
std::string refusal_text(const PathRefusal& refusal);
// The checked path, or its refusal as the command's failure text.
CommandResult<std::filesystem::path> command_path(CheckedPath checked);
// The failure text of a failed query of `path` (see path_io_refusal).
std::string path_io_ref(std::string_view message, const std::error_code& code,
                        const std::filesystem::path& path);

}  // namespace tolv::desktop
