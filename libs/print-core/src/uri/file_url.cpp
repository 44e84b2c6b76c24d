#include "print_core/uri/file_url.hpp"

#include <string>

#include "print_core/uri/percent_encoding.hpp"

namespace tolv {

Result<std::filesystem::path, UrlError> file_url_to_path(const Url& url) {
  if (url.scheme() != "file" || !url.host() || url.has_opaque_path()) return fail(UrlError::NotLocalFile);
  const auto& segments = url.path_segments();
  std::string out;
  // The product also builds for Windows, whose file URLs name a drive letter or a UNC share;
  // elsewhere only a host-less URL names a local file.
#ifdef _WIN32
  constexpr char kSeparator = '\\';
  constexpr std::string_view kRefused("/\\\0", 3);
  std::size_t first = 0;
  if (url.host()->kind != UrlHostKind::Empty) {
    out = "\\\\" + url.host()->text;
  } else if (!segments.empty() && segments[0].size() == 2 && segments[0][1] == ':') {
    out = segments[0];
    first = 1;
  } else {
    return fail(UrlError::NotLocalFile);
  }
#else
  constexpr char kSeparator = '/';
  constexpr std::string_view kRefused("/\0", 2);
  constexpr std::size_t first = 0;
  if (url.host()->kind != UrlHostKind::Empty) return fail(UrlError::NotLocalFile);
#endif
  for (std::size_t i = first; i < segments.size(); ++i) {
    const std::string segment = percent_decode(segments[i]);
    if (segment.find_first_of(kRefused) != std::string::npos) {
      return fail(UrlError::NotLocalFile);
    }
    out += kSeparator;
    out += segment;
  }
  if (out.empty() || (first == 1 && out.size() == 2)) out += kSeparator;
  return std::filesystem::path(out);
}

}  // namespace tolv
