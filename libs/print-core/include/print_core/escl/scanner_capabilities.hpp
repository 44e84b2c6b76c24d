// Reading an eSCL scanner's ScannerCapabilities document into the shared ScanCaps record, and
// fetching it over a probe client that pins nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "print_core/escl/escl_http.hpp"
#include "print_core/model/capabilities.hpp"
#include "print_core/model/error_record.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Collects sources, formats, colour modes, resolutions and the largest scan area over the
// whole document, whatever dialect the scanner writes.
Result<ScanCaps> parse_scanner_capabilities(std::span<const std::uint8_t> document);

// GETs ScannerCapabilities with the AirScan headers over a client that pins nothing.
boost::asio::awaitable<Result<ScanCaps>> fetch_scanner_capabilities(std::string base_address,
                                                                    std::chrono::milliseconds timeout);

// The same over a given client (the client stands for the probe client).
boost::asio::awaitable<Result<ScanCaps>> fetch_scanner_capabilities_with(EsclHttp& http,
                                                                         std::string base_address);

}  // namespace tolv
