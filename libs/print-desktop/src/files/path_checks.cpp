/*
 * Turns text naming a print file or a save folder into a checked path, or into a refusal with a
 * message for the user. Both validators first clean the text without touching the disk, then
 * inspect entries without following links, then resolve the path and compare it with the resolved
 * data folder, where only "Scans" is open. The link test has to come before the resolving step,
 * because a canonical path no longer shows its links. A print file must exist, while a save folder
 * may still be missing in part.
 */
#include "print_desktop/files/path_checks.hpp"

#include <system_error>
#include <vector>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/file_url.hpp"
#include "print_core/uri/url.hpp"
#include "print_core/util/io_error.hpp"

namespace fs = std::filesystem;

namespace tolv {
namespace {

// For refusals by rule, which carry no system error; path_io_refusal makes the ones that do.
PathRefusal refuse(std::string_view message) { return PathRefusal{std::string(message), std::nullopt}; }

bool is_not_found(const std::error_code& code) {
  // Below an existing file the system answers "not a directory"; that place does not exist.
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

}  // namespace

// Blank text gives an empty string and not an error, so the caller can word its own refusal. Text
// without one of the two schemes passes through trimmed, relative paths included;
// clean_absolute_path turns those away later.
Result<std::string, std::string> file_url_to_path_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  if (trimmed.size() >= 7 && starts_with_ascii_ci(trimmed, "file://")) {
    auto url = Url::parse(trimmed);
    if (!url) return fail(std::string("Selected file URL could not be parsed."));
    auto path = file_url_to_path(*url);
    if (!path) return fail(std::string("Selected file URL does not map to a local file."));
    // The decoded bytes as they are: a name that is not UTF-8 still names its own file.
    return strip_verbatim_prefix(path->native());
  }
  if (trimmed.size() >= 10 && starts_with_ascii_ci(trimmed, "content://")) {
    return fail(std::string("Android content:// URIs must be copied to app storage before reading."));
  }
  return std::string(trimmed);
}

// The UNC form is tested first because it also begins with the shorter prefix. `\\?\UNC\srv\share`
// becomes `\\srv\share` and `\\?\C:\a` becomes `C:\a`. Without a prefix the original bytes are
// returned, not the rewritten UTF-8 copy.
std::string strip_verbatim_prefix(std::string_view path) {
  const std::string text = to_valid_utf8(path);
  if (text.size() >= 8 && text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.size() >= 4 && text.starts_with("\\\\?\\")) return text.substr(4);
  return std::string(path);
}

std::string lossy_utf8_string(const fs::path& path) {
  return strip_verbatim_prefix(to_valid_utf8(path.native()));
}

// Both slash kinds separate pieces, so `a\..\b` is caught too. Whole pieces are compared, so names
// like "..a" or "a.b" pass.
bool has_dot_segment(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("\\/", start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece == "." || piece == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Works on the text alone: "//home//me/" becomes "/home/me". Dot segments are refused and not
// folded away, because "link/.." can lead somewhere else on disk than the text suggests.
std::optional<fs::path> clean_absolute_path(std::string_view text) {
  if (text.empty() || text.front() != '/' || has_dot_segment(text)) {
    return std::nullopt;
  }
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('/', start);
    const std::string_view name =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!name.empty()) {
      out += '/';
      out += name;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Text made only of slashes leaves no names, and that means the root.
  if (out.empty()) out = "/";
  return fs::path(out);
}

// Compares whole components, so "/data2" is not inside "/data", while a folder counts as inside
// itself. No links are resolved here, so callers pass paths that are already canonical.
bool path_is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool is_link_entry(const fs::file_status& status) { return fs::is_symlink(status); }

// A system call would stop at a NUL byte and look at a shorter path than the one given, so such a
// path is an error. The last component is not followed if it is a link.
fs::file_status entry_status(const fs::path& path, std::error_code& code) {
  if (path.native().find('\0') != std::string::npos) {
    code = std::make_error_code(std::errc::invalid_argument);
    return fs::file_status(fs::file_type::none);
  }
  return fs::symlink_status(path, code);
}

// NUL bytes are shown as the two characters `\0`, so the message is not cut short. The search
// resumes two characters on, behind the replacement.
PathRefusal path_io_refusal(std::string_view message, const std::error_code& code, const fs::path& path) {
  std::string shown = path.native();
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at + 2)) {
    shown.replace(at, 1, "\\0");
  }
  return PathRefusal{std::string(message), io_error_from(code, shown)};
}

CheckedPath validate_print_file(std::string_view input, const fs::path& data_dir) {
  auto converted = file_url_to_path_text(input);
  if (!converted) return fail(refuse(converted.error()));
  const std::string_view text = trim_white_space(*converted);
  if (text.empty()) return fail(refuse("Selected print file path is empty."));
  const auto normalized = clean_absolute_path(text);
  if (!normalized) return fail(refuse("Print file must use a clean absolute path."));
  std::error_code code;
  const auto entry = entry_status(*normalized, code);
  if (code || entry.type() == fs::file_type::not_found) {
    // A missing entry can be reported by its type alone; the refusal still needs an error code to
    // show.
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(path_io_refusal("Selected print file could not be found.", code, *normalized));
  }
  // Covers the last component only. Links among the parent folders are followed by canonical(),
  // and the data folder test below then judges the place they lead to.
  if (is_link_entry(entry)) return fail(refuse("Refused to print through a symbolic link."));
  const fs::path canonical = fs::canonical(*normalized, code);
  if (code) return fail(path_io_refusal("Selected print file could not be resolved.", code, *normalized));
  const fs::path data = fs::canonical(data_dir, code);
  if (code) return fail(path_io_refusal("Internal app directory could not be resolved.", code, data_dir));
  // With "/app" as data folder, "/app/keys/x" is refused and "/app/Scans/x" goes on. Both sides
  // are canonical, so a linked parent folder cannot hide where the file lies.
  if (path_is_inside(canonical, data) && !path_is_inside(canonical, data / "Scans")) {
    return fail(refuse("Refused to read files inside the internal app trust-store directory."));
  }
  const auto target = fs::status(canonical, code);
  if (code) return fail(path_io_refusal("Selected print file could not be inspected.", code, canonical));
  // Only a plain file: no folder, and no FIFO or device that would block or never end.
  if (!fs::is_regular_file(target)) return fail(refuse("Selected print path is not a regular file."));
  return canonical;
}

// Creates nothing: the returned folder may not exist yet.
CheckedPath validate_save_folder(std::string_view input, const fs::path& data_dir) {
  const std::string_view text = trim_white_space(input);
  if (text.empty()) return fail(refuse("Save folder path is empty."));
  const auto normalized = clean_absolute_path(text);
  if (!normalized) return fail(refuse("Save folder must be a clean absolute directory path."));
  // Climbs until something exists, noting the missing names deepest first. For "/home/me/a/b"
  // where only "/home/me" exists, `missing` becomes b, a and `current` ends at "/home/me".
  fs::path current = *normalized;
  std::vector<fs::path> missing;
  for (;;) {
    std::error_code code;
    const auto entry = entry_status(current, code);
    if (!code && entry.type() != fs::file_type::not_found) {
      if (is_link_entry(entry)) return fail(refuse("Refused to save scan files through a symbolic link."));
      if (fs::is_directory(entry)) break;
      // With nothing missing, the file is the named path itself; otherwise it stands where a
      // parent folder should be.
      if (missing.empty())
        return fail(refuse("Save folder path points to an existing file, not a directory."));
      return fail(refuse("Save folder parent path is not a directory."));
    }
    // Only a plain absence lets the climb go on. Another error, such as denied access, leaves it
    // unknown what is there, so the folder is refused.
    if (code && !is_not_found(code))
      return fail(path_io_refusal("Save folder path could not be verified.", code, current));
    if (!current.has_filename()) break;
    missing.push_back(current.filename());
    if (!current.has_parent_path() || current.parent_path() == current) break;
    current = current.parent_path();
  }
  // A status call follows links in all but the last component, so each ancestor below the root is
  // looked at by itself.
  for (fs::path ancestor = current.parent_path();
       !ancestor.empty() && ancestor.has_parent_path() && ancestor.parent_path() != ancestor;
       ancestor = ancestor.parent_path()) {
    std::error_code code;
    const auto entry = entry_status(ancestor, code);
    if (!code && is_link_entry(entry))
      return fail(refuse("Refused to save scan files through a symbolic link."));
  }
  std::error_code code;
  // canonical() needs an existing path, so only the part that exists is resolved; the missing
  // names are put back afterwards in reverse order, a before b.
  fs::path target = fs::canonical(current, code);
  if (code) return fail(path_io_refusal("Save folder parent path could not be resolved.", code, current));
  const fs::path data = fs::canonical(data_dir, code);
  if (code) return fail(path_io_refusal("Internal app directory could not be resolved.", code, data_dir));
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) target /= *name;
  // Tested on the complete target, so a "Scans" folder that has yet to be created is accepted
  // although its existing parent is the data folder.
  if (path_is_inside(target, data) && !path_is_inside(target, data / "Scans")) {
    return fail(refuse("Refused to save scan files inside the internal app trust-store directory."));
  }
  return fs::path(strip_verbatim_prefix(target.native()));
}

}  // namespace tolv
