/*
 * Decides which form of a document suits a route and puts private copies on disk for helpers that
 * read from a path. The list from accepted_formats feeds raster_choice, and raster_mime names the
 * format chosen. A path from temp_staging_path is only a name until stage_private_file creates it.
 */
#include "print_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/util/unique_fd.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv::jobs {
namespace {

// Only the listed formats are lowercased, so mime must be passed in lowercase.
bool lists_format(const std::vector<std::string>& accepted, std::string_view mime) {
  return std::any_of(accepted.begin(), accepted.end(),
                     [&](const std::string& format) { return ascii_lowercase(format) == mime; });
}

}  // namespace

std::vector<std::string> accepted_formats(const DeviceRoute& route) {
  if (route.adapter == ExecutionAdapter::AppSocket || route.adapter == ExecutionAdapter::Lpd) {
    return {"application/pdf"};
  }
  if (!route.print_caps) {
    return {};
  }
  return route.print_caps->document_formats_supported;
}

RasterChoice raster_choice(std::string_view mime, const std::vector<std::string>& accepted) {
  // An empty list means unknown, so the PDF goes out unchanged. URF wins over PWG: a PDF for
  // {"image/pwg-raster", "image/urf"} gives Urf.
  if (mime != "application/pdf" || accepted.empty() || lists_format(accepted, "application/pdf")) {
    return RasterChoice::None;
  }
  if (lists_format(accepted, "image/urf")) {
    return RasterChoice::Urf;
  }
  if (lists_format(accepted, "image/pwg-raster")) {
    return RasterChoice::PwgRaster;
  }
  return RasterChoice::Unsupported;
}

// None and Unsupported would also come out as PWG, so callers rule them out first.
std::string_view raster_mime(RasterChoice choice) {
  return choice == RasterChoice::Urf ? "image/urf" : "image/pwg-raster";
}

std::optional<std::int32_t> watchable_job_id(const std::optional<std::string>& job_id) {
  return job_id ? parse_ipp_job_id(*job_id) : std::nullopt;
}

std::string_view staging_extension(std::string_view mime) {
  if (mime == "application/pdf") return "pdf";
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/tiff") return "tif";
  return "bin";
}

bool stage_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // The copy of the user's document is for this user only, never readable by others.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // O_EXCL makes the open fail if the path exists; returning here leaves that other file in place.
  if (!file) {
    return false;
  }
  const int fd = file.get();
  // The umask can clear bits from the mode given to open; fchmod sets exactly 0600.
  bool written = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      written = false;
      break;
    }
    // A write may take only part: if 4096 of 10000 bytes go, the next round starts at 4096 with
    // 5904 left.
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a late write error, so the copy counts as written only after it succeeds.
  if (file.close() != 0) {
    written = false;
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return written;
}

std::filesystem::path temp_staging_path(std::string_view prefix, std::string_view extension) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    folder = "/tmp";
  }
  return folder / (std::string(prefix) + new_uuid_v4() + "." + std::string(extension));
}

}  // namespace tolv::jobs
