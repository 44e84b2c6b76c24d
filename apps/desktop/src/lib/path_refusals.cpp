/*
 * Turns refused paths into failure texts for commands, with checked paths and failed queries both
 * going through refusal_text, so that a warning is logged only when a refusal carries a cause.
 */
#include "lib/path_refusals.hpp"

#include <utility>

#include "lib/logging.hpp"

namespace tolv::desktop {

std::string refusal_text(const PathRefusal& refusal) {
  if (!refusal.cause) return refusal.message;
  return log_error_with_ref_io(refusal.message, *refusal.cause);
}

CommandResult<std::filesystem::path> command_path(CheckedPath checked) {
  if (!checked) return fail(refusal_text(checked.error()));
  return std::move(*checked);
}

std::string path_io_ref(std::string_view message, const std::error_code& code,
                        const std::filesystem::path& path) {
  return refusal_text(path_io_refusal(message, code, path));
}

}  // namespace tolv::desktop
