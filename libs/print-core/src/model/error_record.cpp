#include "print_core/model/error_record.hpp"

#include <utility>

namespace tolv {
namespace {

ErrorRecord make(std::uint8_t kind, std::string_view message, std::string detail, bool before_effect) {
  ErrorRecord record;
  record.message = std::string(message);
  record.detail = std::move(detail);
  record.before_effect = before_effect;
  record.kind = kind;
  return record;
}

}  // namespace

ErrorRecord error_record_new(std::uint8_t kind, std::string_view message, std::string_view detail) {
  return make(kind, message, std::string(detail), true);
}

ErrorRecord error_record_with_detail(std::uint8_t kind, std::string_view message, std::string detail) {
  return make(kind, message, std::move(detail), true);
}

ErrorRecord error_record_new_stop(std::uint8_t kind, std::string_view message, std::string_view detail) {
  return make(kind, message, std::string(detail), false);
}

ErrorRecord error_record_with_detail_stop(std::uint8_t kind, std::string_view message, std::string detail) {
  return make(kind, message, std::move(detail), false);
}

}  // namespace tolv
