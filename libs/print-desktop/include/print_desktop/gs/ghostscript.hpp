// Optional Ghostscript: finding the console program, checking that it answers, and rewriting a
// saved scan PDF with images downsampled to 144 dpi when that makes it smaller. Never fails a
// job: every outcome is one note for the job's account.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

// Orders version folder names as version numbers: runs of digits compare by value
// ("gs10.02.1" after "gs9.56.1"), other runs by their bytes. Negative, zero or positive.
int compare_version_names(std::string_view a, std::string_view b);

// The Windows layout: "<root>/gs/<version>/bin/gswin64c.exe", else gswin32c.exe, trying the
// highest version folder first and the roots in order.
std::optional<std::filesystem::path> find_ghostscript_under(const std::vector<std::filesystem::path>& roots);

// The roots of the Windows layout: the ProgramFiles and ProgramFiles(x86) variables, in order,
// each set one holding valid UTF-8.
std::vector<std::filesystem::path> ghostscript_search_roots();

// Windows: find_ghostscript_under(ghostscript_search_roots()). Elsewhere the installed "gs" on
// PATH.
std::optional<std::filesystem::path> find_ghostscript();

// Found, started, and "--version" exited with 0 within 2 s.
bool probe_ghostscript();

inline constexpr std::chrono::seconds kGhostscriptCompressTimeout{90};

// Rewrites the PDF at `pdf` and moves the result over it only when the result is a complete
// PDF and smaller. Returns the note for the job's account.
std::string compress_pdf_with_ghostscript(const std::filesystem::path& pdf);
// The same with the program given (none: not installed) and a chosen time-out.
std::string compress_pdf_with_ghostscript(const std::filesystem::path& pdf,
                                          const std::optional<std::filesystem::path>& program,
                                          std::chrono::nanoseconds timeout);

// Longer than 15 bytes, begins with "%PDF-" and holds "%%EOF" in its last 1024 bytes.
bool pdf_looks_complete(const std::filesystem::path& path);

}  // namespace tolv
