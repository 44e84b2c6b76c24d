/*
 * Locates a Ghostscript program, checks that it runs, and uses it to shrink a PDF in place.
 * Compression writes to a temporary file beside the original and replaces the original only when
 * the run succeeded and the output is smaller and has the marks of a finished PDF. On the other
 * paths the original stays as it was, and the returned note tells the user why. The search differs
 * by platform: version folders from newest to oldest on Windows, the PATH list elsewhere.
 */
#include "print_desktop/gs/ghostscript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/util/unique_fd.hpp"
#include "print_core/util/uuid.hpp"
#include "print_desktop/files/path_checks.hpp"
#include "print_desktop/files/temp_guards.hpp"
#include "print_desktop/proc_group/command.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 2s;
constexpr std::size_t kProbeOutputLimit = 1024;
constexpr std::size_t kCompressOutputLimit = 16384;
constexpr std::size_t kTailBytes = 1024;
constexpr std::uint64_t kSmallestCompletePdf = 16;
// Tried in this order within one version folder, so the 64-bit program wins where both are
// installed.
constexpr const char* kProgramNames[] = {"gswin64c.exe", "gswin32c.exe"};

constexpr const char* kNoteMissing = "Skipped compression on missing file.";
constexpr const char* kNoteEmpty = "Skipped compression on empty file.";
constexpr const char* kNoteNotInstalled =
    "Optional external Ghostscript (AGPLv3, not bundled) is not installed on this device; kept original PDF.";
constexpr const char* kNoteIncomplete = "PDF compression did not complete; kept original PDF.";
constexpr const char* kNoteNotSmaller = "Original PDF was already smaller; kept original.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A link to a program counts as the program. An error, such as a missing file, reads as false.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Ghostscript expands "%d" and friends in its output file name; "%%" is a literal percent.
std::string escape_output_file(std::string path) {
  // For example "50%d.pdf" becomes "50%%d.pdf", which Ghostscript reads back as the original name.
  std::string escaped;
  for (const char c : path) {
    escaped.push_back(c);
    if (c == '%') {
      escaped.push_back('%');
    }
  }
  return escaped;
}

// The path as this platform's command line takes it. On Windows the extended-length prefix
// goes; here the bytes are passed unchanged, since a lossy rewrite could name another file.
std::string command_line_path(const fs::path& path) {
#ifdef _WIN32
  return lossy_utf8_string(path);
#else
  return path.string();
#endif
}

// The first match wins, as in a shell. An empty entry, as between the colons of "/bin::/usr/bin",
// stands for the current folder.
std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path_list = std::getenv("PATH");
  std::string_view rest = path_list ? path_list : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) {
      folder = ".";
    }
    const fs::path candidate = fs::path(folder) / name;
    // The type test is needed besides X_OK, because a folder named like the program can also pass
    // the access check.
    if (is_regular_file_following_links(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // No colon means the entry just tried was the last one.
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// Walks both names in runs of digits and of other characters, comparing digit runs by value. For
// "gs9.5" and "gs10.0" the "gs" runs match, then 9 against 10 gives -1, where plain text order
// would put "gs10.0" first.
int compare_version_names(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digits_a = is_digit(a[i]);
    const bool digits_b = is_digit(b[j]);
    std::size_t end_a = i;
    while (end_a < a.size() && is_digit(a[end_a]) == digits_a) {
      ++end_a;
    }
    std::size_t end_b = j;
    while (end_b < b.size() && is_digit(b[end_b]) == digits_b) {
      ++end_b;
    }
    std::string_view run_a = a.substr(i, end_a - i);
    std::string_view run_b = b.substr(j, end_b - j);
    if (digits_a && digits_b) {
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare as text. No conversion takes place, so long digit runs cannot overflow.
      const auto strip = [](std::string_view run) {
        const std::size_t first = run.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : run.substr(first);
      };
      const std::string_view value_a = strip(run_a);
      const std::string_view value_b = strip(run_b);
      if (value_a.size() != value_b.size()) {
        return value_a.size() < value_b.size() ? -1 : 1;
      }
      if (const int order = value_a.compare(value_b); order != 0) {
        return order < 0 ? -1 : 1;
      }
    } else if (const int order = run_a.compare(run_b); order != 0) {
      return order < 0 ? -1 : 1;
    }
    i = end_a;
    j = end_b;
  }
  // One name is the beginning of the other, and the longer one is the later version: "gs9" comes
  // before "gs9.1".
  if (i < a.size() || j < b.size()) {
    return i < a.size() ? 1 : -1;
  }
  // Equal as versions ("gs9.05" and "gs9.5"): the bytes decide, so the order is total.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Roots are searched in the order given, and the first that has a program wins, even if a later
// root holds a newer version.
std::optional<fs::path> find_ghostscript_under(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root / "gs", ec);
    // A root without a "gs" folder is normal and is passed over.
    if (ec) {
      continue;
    }
    std::vector<fs::path> versions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        break;
      }
      std::error_code entry_error;
      if (it->is_directory(entry_error) && !entry_error) {
        versions.push_back(it->path());
      }
    }
    // Sorted oldest first and then walked backwards. If the newest folder has no program in its
    // "bin", the next older one is tried.
    std::sort(versions.begin(), versions.end(), [](const fs::path& x, const fs::path& y) {
      return compare_version_names(x.filename().string(), y.filename().string()) < 0;
    });
    for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
      for (const char* name : kProgramNames) {
        const fs::path candidate = *version / "bin" / name;
        if (is_regular_file_following_links(candidate)) {
          return candidate;
        }
      }
    }
  }
  return std::nullopt;
}

// Variables that are unset or not valid UTF-8 are left out, so the list can be empty and the
// search then finds nothing.
std::vector<fs::path> ghostscript_search_roots() {
  std::vector<fs::path> roots;
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && is_valid_utf8(value)) {
      roots.emplace_back(value);
    }
  }
  return roots;
}

std::optional<fs::path> find_ghostscript() {
  // Windows installers put gswin64c.exe under the program-files folders, not on PATH.
#ifdef _WIN32
  return find_ghostscript_under(ghostscript_search_roots());
#else
  return find_on_path("gs");
#endif
}

// Starts the program, since a file that exists may still fail to run. Only a zero exit within two
// seconds counts; the version text is not read.
bool probe_ghostscript() {
  const auto program = find_ghostscript();
  if (!program) {
    return false;
  }
  CommandSpec command;
  command.program = program->string();
  command.args = {"--version"};
  command.timeout = kProbeTimeout;
  command.stdout_limit = kProbeOutputLimit;
  command.stderr_limit = kProbeOutputLimit;
  const auto output = run_command(command);
  return output && !output->timed_out && output->exit_code == 0;
}

std::string compress_pdf_with_ghostscript(const fs::path& pdf) {
  return compress_pdf_with_ghostscript(pdf, find_ghostscript(), kGhostscriptCompressTimeout);
}

// The checks run from cheap to costly, and each gives its own note. The program is looked at after
// the file, so a missing or empty PDF is reported as such even where Ghostscript is not installed.
std::string compress_pdf_with_ghostscript(const fs::path& pdf, const std::optional<fs::path>& program,
                                          std::chrono::nanoseconds timeout) {
  std::error_code ec;
  // Resolving links first makes the final rename replace the PDF itself and not a link that points
  // to it.
  const fs::path input = fs::canonical(pdf, ec);
  if (ec) {
    return kNoteMissing;
  }
  const fs::file_status status = fs::status(input, ec);
  if (ec || !fs::is_regular_file(status)) {
    return kNoteEmpty;
  }
  const std::uintmax_t input_size = fs::file_size(input, ec);
  if (ec || input_size == 0) {
    return kNoteEmpty;
  }
  if (!program) {
    return kNoteNotInstalled;
  }
  const fs::path folder = input.has_parent_path() ? input.parent_path() : fs::path(".");
  // Placed in the PDF's own folder, because rename() cannot cross file systems. The guard exists
  // before the run starts, so partial output is removed on each early return; after a successful
  // rename nothing is left under this name.
  TempFileGuard output(folder / (".marlowtide-gs-" + new_uuid_v4() + ".tmp.pdf"));

  CommandSpec command;
  command.program = program->string();
  // -dSAFER restricts the file access of the document's code. -dNOPAUSE and -dBATCH make the
  // program go through the pages without prompts and exit at the end; otherwise it would wait for
  // input until the timeout.
  command.args = {"-dSAFER",
                  "-sDEVICE=pdfwrite",
                  "-dCompatibilityLevel=1.4",
                  "-dPDFSETTINGS=/ebook",
                  "-dNOPAUSE",
                  "-dQUIET",
                  "-dBATCH",
                  "-dDetectDuplicateImages=true",
                  "-dDownsampleColorImages=true",
                  "-dColorImageDownsampleType=/Bicubic",
                  "-dColorImageResolution=144",
                  "-dDownsampleGrayImages=true",
                  "-dGrayImageDownsampleType=/Bicubic",
                  "-dGrayImageResolution=144",
                  "-sProcessColorModel=DeviceRGB",
                  "-sColorConversionStrategy=sRGB",
                  "-sOutputFile=" + escape_output_file(command_line_path(output.path())),
                  "--",
                  command_line_path(input)};
  command.timeout = timeout;
  command.stdout_limit = kCompressOutputLimit;
  command.stderr_limit = kCompressOutputLimit;
  const auto run = run_command(command);
  // No result at all means the command could not be run, which the user is told in the same words
  // as a missing program.
  if (!run) {
    return kNoteNotInstalled;
  }
  if (run->timed_out || run->exit_code != 0) {
    return kNoteIncomplete;
  }
  struct stat written {};
  // lstat does not follow a link, so only a regular file at the output path itself is accepted.
  if (::lstat(output.path().c_str(), &written) != 0 || !S_ISREG(written.st_mode)) {
    return kNoteNotSmaller;
  }
  const auto output_size = static_cast<std::uintmax_t>(written.st_size);
  // Equal size is no gain and keeps the original. The content check comes last because it has to
  // open the file.
  if (output_size == 0 || output_size >= input_size || !pdf_looks_complete(output.path())) {
    return kNoteNotSmaller;
  }
  // rename() swaps the file in one step: a reader opens either the old PDF or the new one, and on
  // failure the original is still there.
  if (::rename(output.path().c_str(), input.c_str()) != 0) {
    return kNoteNotSmaller;
  }
  // Division rounds down: 2500000 and 900000 bytes are shown as 2441 KB and 878 KB.
  return "Compressed PDF from " + std::to_string(input_size / 1024) + " KB to " +
         std::to_string(output_size / 1024) + " KB.";
}

// Looks for the "%PDF-" header and for "%%EOF" near the end, which output cut off partway would
// lack. The structure in between is not parsed.
bool pdf_looks_complete(const fs::path& path) {
  // O_NONBLOCK keeps the open from stalling on a FIFO. Type, size and content are then read
  // through this one descriptor, so they belong to the same file even if the path is replaced
  // meanwhile.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    return false;
  }
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kSmallestCompletePdf) {
    return false;
  }
  char head[5];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::memcmp(head, "%PDF-", sizeof head) != 0) {
    return false;
  }
  // A file of 5000 bytes is read from offset 3976; one shorter than 1024 bytes is read whole from
  // offset 0.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes));
  std::string tail(tail_size, '\0');
  std::size_t got = 0;
  // pread may return less than asked, so the loop continues from `got`. A zero means the file
  // became shorter after its size was taken, and it counts as incomplete, as does a read error.
  while (got < tail_size) {
    const ssize_t n =
        ::pread(fd, tail.data() + got, tail_size - got, static_cast<off_t>(size - tail_size + got));
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return tail.find("%%EOF") != std::string::npos;
}

}  // namespace tolv
