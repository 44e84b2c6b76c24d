// The print and scan tickets as the page sends them, with every field the form has.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace desktop_test {

// Builds print and scan tickets as JSON objects with a value for each field, so a caller supplies
// just the path and can overwrite single fields afterwards.
inline nlohmann::json print_ticket_json(const std::string& file_path) {
  // The list becomes an object because each element is a pair that starts with a string; one entry
  // of another shape would turn the whole into an array. The nullptr entries remain as keys
  // holding null, which differs from leaving them out.
  return {{"file_path", file_path},   {"copies", 1},
          {"sides", "one-sided"},     {"media", "iso_a4_210x297mm"},
          {"color_mode", "auto"},     {"orientation", 3},
          {"media_source", nullptr},  {"media_type", nullptr},
          {"print_quality", nullptr}, {"resolution", nullptr},
          {"print_scaling", nullptr}, {"output_bin", nullptr},
          {"finishing", nullptr},     {"username", nullptr},
          {"password", nullptr},      {"job_password", nullptr}};
}

inline nlohmann::json scan_ticket_json(const std::string& output_dir) {
  // Value types carry over: 300 and 60 become JSON integers and false a boolean, not strings.
  return {{"output_dir", output_dir}, {"file_name", "scan"},
          {"source", "Platen"},       {"resolution", 300},
          {"format", "pdf"},          {"color_mode", "color"},
          {"page_size", "a4"},        {"compatibility_mode", "auto"},
          {"compress_pdf", false},    {"ocr_searchable_pdf", false},
          {"timeout_secs", 60}};
}

}  // namespace desktop_test
