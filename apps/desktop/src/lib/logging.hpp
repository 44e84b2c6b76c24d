// Structured logging to standard output and the one place where a failure with an
// underlying error becomes a user message with a support reference.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "print_core/store/receipt_log.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv::desktop {

inline constexpr std::string_view kLogTarget = "marlowtide_desktop_lib";

// True when NO_COLOR holds a non-empty value that is valid UTF-8.
bool no_color_requested();

// Installs the process-wide logger (filter "info", colour unless NO_COLOR). A second call
// changes nothing; failures are ignored.
void init_logging();

// The logger of the command layer; created on first use when init_logging was not called.
std::shared_ptr<spdlog::logger> app_logger();

// "{message} (Ref: QV-UI-XXXXXX)", with one warning event carrying the reference and detail.
std::string log_error_with_ref(std::string_view message, std::string_view detail);
std::string log_error_with_ref(std::string_view message, const ReceiptLogError& error);
std::string log_error_with_ref_io(std::string_view message, const IoError& error);

// The text of a caught exception for the log: its what(), or "unknown failure".
std::string exception_detail(std::exception_ptr error);

}  // namespace tolv::desktop
