/*
 * Turns either JSON type into compact text; the appending and the string-returning functions share
 * one template, so their output matches, and invalid UTF-8 becomes the replacement character
 * instead of making dump throw.
 */
#include "print_core/json/compact_writer.hpp"

#include <nlohmann/json.hpp>

namespace tolv::json {
namespace {

template <class Json>
void append(std::string& out, const Json& value) {
  // indent -1: no blanks or line breaks; ensure_ascii false: UTF-8 passes through.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void append_compact(std::string& out, const nlohmann::ordered_json& value) { append(out, value); }
void append_compact(std::string& out, const nlohmann::json& value) { append(out, value); }

std::string to_compact_string(const nlohmann::ordered_json& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string to_compact_string(const nlohmann::json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace tolv::json
