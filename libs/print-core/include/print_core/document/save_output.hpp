// Saving one finished scan output file into the user's scan folder: never over an existing
// file, never outside that folder, published only once every byte is on disk, and checked
// before success is reported.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "print_core/document/image_decode.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"
#include "print_core/util/held_folder.hpp"

namespace tolv {

// Saves `bytes` as "<stem>.<extension>", or "<stem>-<n>.<extension>" (n = 1 .. 999) when
// that name is taken, and returns the saved file's path. Errors are kind 11 with
// before_effect false. The folder is opened (made where missing) without following a link on
// the way, and every file is made relative to it.
Result<std::filesystem::path> save_scan_output(const std::filesystem::path& destination,
                                               std::string_view stem, std::string_view extension,
                                               ByteView bytes);

// The destination opened for several saves; "Could not create scan output folder." when it
// cannot be made or a symbolic link is on the way.
Result<HeldFolder> open_scan_output_folder(const std::filesystem::path& destination);
Result<std::filesystem::path> save_scan_output(const HeldFolder& folder, std::string_view stem,
                                               std::string_view extension, ByteView bytes);

// Writes the content into the staging file `fd` as it is made; 0 or an errno value.
using OutputWriter = std::function<int(int fd)>;
// As save_scan_output, for content too large to hold as one more copy in memory.
Result<std::filesystem::path> save_scan_output_written(const HeldFolder& folder, std::string_view stem,
                                                       std::string_view extension, const OutputWriter& write);

// The stem as it is used in the file name: trimmed, known image suffixes cut, characters
// other than letters, digits, space, "-", "_" and "." made "_", dots trimmed, "scan" when
// nothing is left, at most 100 characters.
std::string clean_output_stem(std::string_view stem);

// The extension: leading dots dropped, ASCII letters and digits only, at most 16, lower
// case; "bin" when nothing is left.
std::string clean_output_extension(std::string_view extension);

namespace save_output_detail {
// The hard-link step (linkat(2) semantics: 0 or -1 with errno), replaceable so tests can play
// a volume without hard links.
using LinkFn = int (*)(int from_folder, const char* existing, int to_folder, const char* new_name, int flags);
Result<std::filesystem::path> save_scan_output_linking(const HeldFolder& folder, std::string_view stem,
                                                       std::string_view extension, const OutputWriter& write,
                                                       LinkFn link);
}  // namespace save_output_detail

}  // namespace tolv
