/*
 * Saves one scan under a cleaned name in a held folder and never replaces a file that is already
 * there. The public overloads narrow down to one routine: bytes are wrapped in a writer callback,
 * and that callback fills a staging file next to the final name. The staged content is synced and
 * measured first, then published by hard link, or by an exclusive create and copy where linking
 * fails. A taken name moves on to the next numbered one. The published file is checked at the end,
 * and names are resolved against the folder's open descriptor, so each step works in the same
 * directory.
 */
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
#include "print_core/util/held_folder.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Counted in code points after decoding, so a stem in a non-Latin script takes more bytes than
// this.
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
  // ASCII is answered without the locale, so plain names come out the same on a system that lacks
  // C.UTF-8.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == kInvalid) return false;
  // Created once on first use and kept for the life of the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale, letters outside ASCII count as neither letter nor digit, and the stem
  // cleaner turns them into underscores.
  if (utf8 == static_cast<locale_t>(nullptr)) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

template <class Pred>
void trim(std::u32string& s, Pred strip) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && strip(s[begin])) ++begin;
  while (end > begin && strip(s[end - 1])) --end;
  // When everything is stripped, begin equals end and the result is empty.
  s = s.substr(begin, end - begin);
}

// Only the text is folded to lower case, so the suffix must be passed in lower case.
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

// O_EXCL makes a taken name fail with EEXIST, even when it is a symbolic link, and the callers
// rely on that to try the next name. O_CLOEXEC keeps the descriptor out of programs started
// meanwhile.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFileMode = 0666;  // narrowed by the umask
constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;

// A new file of the held folder; the descriptor, or -1 with errno set.
int create_in(const HeldFolder& folder, const std::string& name) {
  return ::openat(folder.fd(), name.c_str(), kCreateFlags, kFileMode);
}

enum class SavedBy { HardLink, DirectWrite };

// Checks the published name and removes it again if its type or length is wrong. A direct write is
// a second copy, so its length must equal the staged size.
Result<fs::path> verify_saved(const HeldFolder& folder, const std::string& name, SavedBy how,
                              std::uint64_t expected) {
  struct stat st {};
  if (const int error = folder.entry(name, st); error != 0)
    return fail(save_error("Could not verify saved scan file.", errno_text(error)));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const bool regular = S_ISREG(st.st_mode);
  // A hard link is the staged file itself under another name, and its size was already measured,
  // so a regular, non-empty file is enough.
  if (how == SavedBy::HardLink) {
    if (regular && length != 0) return folder.path_of(name);
    folder.remove(name);
    return fail(save_error("Saved scan file failed post-write verification.",
                           "verified len=" + std::to_string(length)));
  }
  if (regular && length == expected) return folder.path_of(name);
  folder.remove(name);
  return fail(save_error("Saved scan file failed post-write verification.",
                         "verified len=" + std::to_string(length) + " expected=" + std::to_string(expected)));
}

// Copies the staged file into `out`, for volumes without hard links; 0 or an errno value.
int copy_staged(const HeldFolder& folder, const std::string& staging, int out) {
  // The staging file was opened write-only and has been closed, so it is opened again by name for
  // reading.
  const int in = ::openat(folder.fd(), staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  const UniqueFd source(in);
  std::string buffer(kCopyChunkBytes, '\0');
  for (;;) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    // A signal can interrupt the read before any data arrives; that is not a failure, so the read
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (const int error = write_all_to_fd(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        error != 0) {
      return error;
    }
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

}  // namespace

// For example, "  Scan.PDF " is trimmed to "Scan.PDF", loses its extension and becomes "Scan".
std::string clean_output_stem(std::string_view stem) {
  std::u32string s = decode_utf8(stem);
  trim(s, is_unicode_space);
  // Each suffix is tried once, in this order: "a.jpg.pdf" loses both endings and gives "a", while
  // "a.pdf.jpg" loses only the last and gives "a.pdf".
  for (std::string_view suffix : {".pdf", ".jpeg", ".jpg", ".png", ".tiff", ".tif"}) {
    if (ends_with_ignoring_ascii_case(s, suffix)) s.resize(s.size() - suffix.size());
  }
  for (char32_t& c : s) {
    // Path separators and control characters become underscores, so "a/b" gives "a_b" and the stem
    // stays a single name. Of the space characters, only the plain space survives inside a stem.
    if (!(is_letter_or_digit(c) || c == ' ' || c == '-' || c == '_' || c == '.')) c = '_';
  }
  // Spaces and dots together, so a stem of nothing but those ends as "scan".
  trim(s, [](char32_t c) { return c == '.' || is_unicode_space(c); });
  if (s.empty()) return "scan";
  // The cut is made on code points before encoding, so it cannot split a UTF-8 sequence.
  if (s.size() > kMaxStemChars) s.resize(kMaxStemChars);
  return encode_utf8(s);
}

// Keeps only ASCII letters and digits, in lower case: ".tar.GZ" gives "targz", and an extension
// with nothing usable gives "bin".
std::string clean_output_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string out;
  for (char c : extension) {
    // The limit counts kept characters, not dropped ones.
    if (out.size() == kMaxExtensionChars) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out.empty() ? "bin" : out;
}

Result<HeldFolder> open_scan_output_folder(const fs::path& destination) {
  auto folder = HeldFolder::open_creating(destination);
  if (!folder) return fail(save_error("Could not create scan output folder.", folder.error().text));
  return std::move(folder).value();
}

Result<fs::path> save_scan_output(const fs::path& destination, std::string_view stem,
                                  std::string_view extension, ByteView bytes) {
  // Checked before the folder is opened, so a refused save does not create the destination.
  if (bytes.empty()) return fail(save_error("Refused to save empty scan output.", "0 bytes"));
  auto folder = open_scan_output_folder(destination);
  if (!folder) return fail(std::move(folder).error());
  return save_scan_output(*folder, stem, extension, bytes);
}

Result<fs::path> save_scan_output(const HeldFolder& folder, std::string_view stem, std::string_view extension,
                                  ByteView bytes) {
  if (bytes.empty()) return fail(save_error("Refused to save empty scan output.", "0 bytes"));
  // The lambda holds a view, not the data; the caller's bytes must stay alive until the save
  // returns.
  const auto write = [bytes](int fd) {
    return write_all_to_fd(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  return save_scan_output_written(folder, stem, extension, write);
}

Result<fs::path> save_scan_output_written(const HeldFolder& folder, std::string_view stem,
                                          std::string_view extension, const OutputWriter& write) {
  // The link call is a parameter, so the copy path can be exercised with a function that reports
  // failure.
  return save_output_detail::save_scan_output_linking(folder, stem, extension, write, ::linkat);
}

Result<fs::path> save_output_detail::save_scan_output_linking(const HeldFolder& folder, std::string_view stem,
                                                              std::string_view extension,
                                                              const OutputWriter& write, LinkFn link) {
  const std::string clean_stem = clean_output_stem(stem);
  const std::string clean_ext = clean_output_extension(extension);

  // Stage the whole content beside its final place, so a published name is always complete.
  const std::string staging = ".qv-stage-" + new_uuid_v4() + ".tmp";
  std::uint64_t staged_size = 0;
  {
    UniqueFd file(create_in(folder, staging));
    if (!file) {
      return fail(
          save_error("Could not create temporary staging file in destination folder.", errno_text(errno)));
    }
    // The writer returns 0 or an errno value. Each later step runs only while there is no error,
    // so the first failure is the one reported.
    int error = write(file.get());
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    struct stat st {};
    if (error == 0 && ::fstat(file.get(), &st) != 0) error = errno;
    // Closing is checked too, because some file systems report a failed write only then.
    if (error == 0) error = file.close();
    if (error != 0) {
      folder.remove(staging);
      return fail(save_error("Failed writing scan file to disk.", errno_text(error)));
    }
    staged_size = static_cast<std::uint64_t>(st.st_size);
  }
  // The size comes from the file, not from the writer, so a writer that succeeds without producing
  // anything is caught here.
  if (staged_size == 0) {
    folder.remove(staging);
    return fail(save_error("Refused to save empty scan output.", "0 bytes"));
  }

  // Tries "scan.pdf", then "scan-1.pdf" up to "scan-999.pdf", which makes 1000 names in all.
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string name =
        n == 0 ? clean_stem + "." + clean_ext : clean_stem + "-" + std::to_string(n) + "." + clean_ext;
    if (!is_plain_file_name(name)) {
      folder.remove(staging);
      return fail(save_error("Refused invalid output filename.", "invalid filename component"));
    }
    // A hard link never replaces an existing name: that is how a taken name shows.
    if (link(folder.fd(), staging.c_str(), folder.fd(), name.c_str(), 0) == 0) {
      // Removing the staging name leaves the content in place under the new link.
      folder.remove(staging);
      return verify_saved(folder, name, SavedBy::HardLink, staged_size);
    }
    if (errno == EEXIST) continue;

    // No hard links here: create the name exclusively and copy the staged content into it.
    UniqueFd file(create_in(folder, name));
    if (!file) {
      // The name is taken after all; the staging file is kept because the next round needs it.
      if (errno == EEXIST) continue;
      // Saved first, since the removal below can overwrite errno.
      const int error = errno;
      folder.remove(staging);
      return fail(save_error("Could not create output file in destination folder.", errno_text(error)));
    }
    int error = copy_staged(folder, staging, file.get());
    if (error == 0) error = file.close();
    folder.remove(staging);
    if (error != 0) {
      // A failed copy may have left part of the content under the final name, so that name is
      // withdrawn.
      folder.remove(name);
      return fail(save_error("Failed writing scan file to disk.", errno_text(error)));
    }
    return verify_saved(folder, name, SavedBy::DirectWrite, staged_size);
  }
  folder.remove(staging);
  return fail(
      save_error("Too many similarly named files in scan folder.", "exhausted unique filename suffixes"));
}

}  // namespace tolv
