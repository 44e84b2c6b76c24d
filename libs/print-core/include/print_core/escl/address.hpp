// eSCL scanner base addresses (http://host:port/eSCL, optionally wrapped as escl://...) and
// the resource URLs joined under them.
#pragma once

#include <string>
#include <string_view>

#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Trimmed, with a leading "escl://" (any case) removed.
std::string strip_escl_scheme(std::string_view address);

// Validates the base address (http or https, no forbidden IP literal, no port 0) and joins
// `resource` ("ScannerCapabilities", "ScannerStatus", "ScanJobs") under its path, without
// user information, query or fragment.
Result<std::string> escl_endpoint_url(std::string_view base_address, std::string_view resource);

}  // namespace tolv
