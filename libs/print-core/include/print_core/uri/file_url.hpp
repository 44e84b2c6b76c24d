// Conversion of a "file:" URL into a path of the local file system.
#pragma once

#include <filesystem>

#include "print_core/result.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {

// The local path a "file:" URL names, percent-escapes decoded. Fails with NotLocalFile for
// another scheme, a host other than "localhost" (on Windows a host gives a UNC path), a
// Windows path without a drive letter, and an escape that would decode to a separator or NUL
// inside a segment (it would change which file is meant).
Result<std::filesystem::path, UrlError> file_url_to_path(const Url& url);

}  // namespace tolv
