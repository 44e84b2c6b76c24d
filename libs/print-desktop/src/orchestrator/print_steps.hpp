// The plain (non-network) pieces of a print attempt: which formats a route takes, when a PDF
// must be rasterised and to what, the staging of private temporary copies, and which job ids
// the IPP watch follows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/device_route.hpp"

namespace tolv::jobs {

// AppSocket and LPD take PDF; other routes what their capabilities list (empty: unknown).
std::vector<std::string> accepted_formats(const DeviceRoute& route);

enum class RasterChoice { None, Urf, PwgRaster, Unsupported };
// Whether a prepared document of `mime` must be rasterised for a printer taking `accepted`.
RasterChoice raster_choice(std::string_view mime, const std::vector<std::string>& accepted);
std::string_view raster_mime(RasterChoice choice);

// The job id as a signed 32-bit decimal ("+"/"-" allowed), when it is one.
std::optional<std::int32_t> watchable_job_id(const std::optional<std::string>& job_id);

// "pdf", "png", "jpg", "tif" or "bin" for the staged copy handed to lp.
std::string_view staging_extension(std::string_view mime);

// Creates `path` as a new file readable and writable by its owner only and writes `bytes`;
// false (and nothing left behind) on any failure.
bool stage_private_file(const std::filesystem::path& path, std::string_view bytes);

// "<temp folder>/<prefix><uuid>.<extension>".
std::filesystem::path temp_staging_path(std::string_view prefix, std::string_view extension);

}  // namespace tolv::jobs
