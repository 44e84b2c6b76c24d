// Saving one finished scan output file into the user's scan folder: never over an existing
// file, never outside that folder, published only once every byte is on disk, and checked
// before success is reported.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "print_core/document/image_decode.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Saves `bytes` as "<stem>.<extension>", or "<stem>-<n>.<extension>" (n = 1 .. 999) when
// that name is taken, and returns the saved file's path. Errors are kind 11 with
// before_effect false.
Result<std::filesystem::path> save_scan_output(const std::filesystem::path& destination,
                                               std::string_view stem, std::string_view extension,
                                               ByteView bytes);

// The stem as it is used in the file name: trimmed, known image suffixes cut, characters
// other than letters, digits, space, "-", "_" and "." made "_", dots trimmed, "scan" when
// nothing is left, at most 100 characters.
std::string clean_output_stem(std::string_view stem);

// The extension: leading dots dropped, ASCII letters and digits only, at most 16, lower
// case; "bin" when nothing is left.
std::string clean_output_extension(std::string_view extension);

namespace save_output_detail {
// The hard-link step (link(2) semantics: 0 or -1 with errno), replaceable so tests can play
// a volume without hard links.
using LinkFn = int (*)(const char* existing, const char* new_name);
Result<std::filesystem::path> save_scan_output_linking(const std::filesystem::path& destination,
                                                       std::string_view stem, std::string_view extension,
                                                       ByteView bytes, LinkFn link);
}  // namespace save_output_detail

}  // namespace tolv
