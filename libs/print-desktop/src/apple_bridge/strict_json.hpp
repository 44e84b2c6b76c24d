// A strict JSON reader for the helper program's replies: positions for every value, nesting
// limited to 127 levels, only JSON white space after the value, and record decoding that
// refuses repeated and missing fields and accepts the array form of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv::bridge_json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct JsonError {
  std::string description;  // "... at line L column C"
};

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;             // a string's value, or a number's source text
  bool integer_syntax = false;  // a number written without fraction or exponent
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  std::vector<Position> key_positions;
  Position start;
  Position end;

  // Defined where Value is complete: clang with libstdc++ 12 refuses the implicit ones, which
  // need the pair holding a Value before the class is finished.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
};

Result<Value, JsonError> parse(std::string_view input);

JsonError error_at(std::string message, Position at);

// The fields of one record, in table order; a required field must be present.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// Matches a record written as an object or as an array of its values to `fields`; one slot
// per field, nullptr when absent. Unknown keys are ignored.
Result<std::vector<const Value*>, JsonError> record_slots(const Value& value, std::string_view record_name,
                                                          const std::vector<FieldSpec>& fields);

Result<std::string, JsonError> as_string(const Value& value);
Result<bool, JsonError> as_bool(const Value& value);
Result<std::uint32_t, JsonError> as_u32(const Value& value);
Result<std::int64_t, JsonError> as_i64(const Value& value);
Result<float, JsonError> as_f32(const Value& value);
Result<const std::vector<Value>*, JsonError> as_array(const Value& value);

}  // namespace tolv::bridge_json
