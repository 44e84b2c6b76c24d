#include "print_core/document/save_output.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxStemChars = 100;
constexpr std::size_t kMaxExtensionChars = 16;
constexpr int kMaxSuffix = 999;
constexpr char32_t kInvalid = 0xFFFD;

ErrorRecord save_error(std::string_view message, std::string detail) {
  return error_record_with_detail_stop(ErrorKind::ScanTransfer, message, std::move(detail));
}

std::string errno_text(int error) { return std::strerror(error); }

// UTF-8 to code points; every byte of an invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    out.push_back(c.code);
    i += c.length;
  }
  return out;
}

std::string encode_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Letters and digits of any script, through the C.UTF-8 character classes (a locale object
// of our own, so nothing global changes).
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == kInvalid) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

template <class Pred>
void trim(std::u32string& s, Pred strip) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && strip(s[begin])) ++begin;
  while (end > begin && strip(s[end - 1])) --end;
  s = s.substr(begin, end - begin);
}

bool ends_with_ignoring_ascii_case(const std::u32string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const std::size_t at = s.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char32_t c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != static_cast<unsigned char>(suffix[i])) return false;
  }
  return true;
}

// fd-level helpers: write everything, flush to the device.
int write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFileMode = 0666;  // narrowed by the umask

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// The folder as the containment check compares it: without a trailing separator.
fs::path without_trailing_separator(fs::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

bool is_single_plain_component(const std::string& name) {
  const fs::path p(name);
  if (p.has_root_path() || name.find('/') != std::string::npos) return false;
  auto it = p.begin();
  if (it == p.end()) return false;
  const fs::path first = *it;
  if (++it != p.end()) return false;
  return first != "." && first != ".." && !first.empty();
}

enum class SavedBy { HardLink, DirectWrite };

Result<fs::path> verify_saved(const fs::path& target, SavedBy how, std::size_t expected) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0)
    return fail(save_error("Could not verify saved scan file.", errno_text(errno)));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const bool regular = S_ISREG(st.st_mode);
  if (how == SavedBy::HardLink) {
    if (regular && length != 0) return target;
    remove_quietly(target);
    return fail(save_error("Saved scan file failed post-write verification.",
                           "verified len=" + std::to_string(length)));
  }
  if (regular && length == expected) return target;
  remove_quietly(target);
  return fail(save_error("Saved scan file failed post-write verification.",
                         "verified len=" + std::to_string(length) + " expected=" + std::to_string(expected)));
}

}  // namespace

std::string clean_output_stem(std::string_view stem) {
  std::u32string s = decode_utf8(stem);
  trim(s, is_unicode_space);
  for (std::string_view suffix : {".pdf", ".jpeg", ".jpg", ".png", ".tiff", ".tif"}) {
    if (ends_with_ignoring_ascii_case(s, suffix)) s.resize(s.size() - suffix.size());
  }
  for (char32_t& c : s) {
    if (!(is_letter_or_digit(c) || c == ' ' || c == '-' || c == '_' || c == '.')) c = '_';
  }
  // Spaces and dots together, so a stem of nothing but those ends as "scan".
  trim(s, [](char32_t c) { return c == '.' || is_unicode_space(c); });
  if (s.empty()) return "scan";
  if (s.size() > kMaxStemChars) s.resize(kMaxStemChars);
  return encode_utf8(s);
}

std::string clean_output_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string out;
  for (char c : extension) {
    if (out.size() == kMaxExtensionChars) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out.empty() ? "bin" : out;
}

Result<fs::path> save_scan_output(const fs::path& destination, std::string_view stem,
                                  std::string_view extension, ByteView bytes) {
  return save_output_detail::save_scan_output_linking(destination, stem, extension, bytes, ::link);
}

Result<fs::path> save_output_detail::save_scan_output_linking(const fs::path& destination,
                                                              std::string_view stem,
                                                              std::string_view extension, ByteView bytes,
                                                              LinkFn link) {
  if (bytes.empty()) return fail(save_error("Refused to save empty scan output.", "0 bytes"));
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(save_error("Could not create scan output folder.", ec.message()));

  const std::string clean_stem = clean_output_stem(stem);
  const std::string clean_ext = clean_output_extension(extension);

  // Stage the whole content beside its final place, so a published name is always complete.
  const fs::path staging = destination / (".qv-stage-" + new_uuid_v4() + ".tmp");
  {
    const int fd = ::open(staging.c_str(), kCreateFlags, kFileMode);
    if (fd < 0) {
      return fail(
          save_error("Could not create temporary staging file in destination folder.", errno_text(errno)));
    }
    const int error = write_all(fd, bytes);
    ::close(fd);
    if (error != 0) {
      remove_quietly(staging);
      return fail(save_error("Failed writing scan file to disk.", errno_text(error)));
    }
  }

  const fs::path folder = without_trailing_separator(destination);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string name =
        n == 0 ? clean_stem + "." + clean_ext : clean_stem + "-" + std::to_string(n) + "." + clean_ext;
    if (!is_single_plain_component(name)) {
      remove_quietly(staging);
      return fail(save_error("Refused invalid output filename.", "invalid filename component"));
    }
    const fs::path target = folder / name;
    if (target.parent_path() != folder || !fs::is_directory(target.parent_path(), ec)) {
      remove_quietly(staging);
      return fail(save_error("Refused output path outside destination folder.", "path escape attempt"));
    }
    // A hard link never replaces an existing name: that is how a taken name shows.
    if (link(staging.c_str(), target.c_str()) == 0) {
      remove_quietly(staging);
      return verify_saved(target, SavedBy::HardLink, bytes.size());
    }
    if (errno == EEXIST) continue;

    // No hard links here: create the name exclusively and write it directly.
    const int fd = ::open(target.c_str(), kCreateFlags, kFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      remove_quietly(staging);
      return fail(save_error("Could not create output file in destination folder.", errno_text(error)));
    }
    remove_quietly(staging);
    const int error = write_all(fd, bytes);
    ::close(fd);
    if (error != 0) {
      remove_quietly(target);
      return fail(save_error("Failed writing scan file to disk.", errno_text(error)));
    }
    return verify_saved(target, SavedBy::DirectWrite, bytes.size());
  }
  remove_quietly(staging);
  return fail(
      save_error("Too many similarly named files in scan folder.", "exhausted unique filename suffixes"));
}

}  // namespace tolv
