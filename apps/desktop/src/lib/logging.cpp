#include "lib/logging.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "print_core/sanitize/support_ref.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv::desktop {
namespace {

std::once_flag g_logger_once;
std::shared_ptr<spdlog::logger> g_logger;

void make_logger() {
  spdlog::sink_ptr sink;
  if (no_color_requested()) {
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  } else {
    auto color = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    color->set_color_mode(spdlog::color_mode::always);
    sink = color;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(kLogTarget), sink);
  // Time in UTC, level, target, then the message with its fields.
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                    spdlog::pattern_time_type::utc));
  // The filter is fixed; no environment variable changes it.
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  g_logger = logger;
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Another logger of that name is installed already: keep going with ours.
  }
}

std::string report(std::string_view message, std::string_view detail) {
  std::string reference = new_support_ref();
  app_logger()->warn("{} support_ref={} detail={}", message, reference, detail);
  std::string text(message);
  text += " (Ref: ";
  text += reference;
  text += ')';
  return text;
}

}  // namespace

bool no_color_requested() {
  // A value that is not Unicode is no request, like an empty one.
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0' && is_valid_utf8(value);
}

void init_logging() { std::call_once(g_logger_once, make_logger); }

std::shared_ptr<spdlog::logger> app_logger() {
  init_logging();
  return g_logger;
}

std::string log_error_with_ref(std::string_view message, std::string_view detail) {
  return report(message, detail);
}
std::string log_error_with_ref(std::string_view message, const ReceiptLogError& error) {
  return report(message, error.text());
}
std::string log_error_with_ref_io(std::string_view message, const IoError& error) {
  return report(message, error.text);
}

std::string exception_detail(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace tolv::desktop
