/*
 * Reads typed values out of parsed JSON and words the error when a value does not fit. The readers
 * check the JSON kind before converting and store a result on success alone, so the target keeps
 * its old content after a failure. A wrong kind gives invalid_type and an integer out of range
 * gives invalid_value; both quote what was found through describe_unexpected.
 */
#include "print_core/json/decode.hpp"

#include <limits>

namespace tolv::json {
namespace {

// For a std::uint8_t target, 255 is stored, 256 gives "invalid value: integer `256`, expected u8",
// and 1.0 is an invalid type because floating-point numbers are not converted.
template <class UInt>
JsonStatus read_unsigned(const Value& value, UInt& out, std::string_view expected) {
  // Has to be tested first: is_number_integer is also true for unsigned numbers, and those above
  // the int64 maximum would not survive the signed read below.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<UInt>::max()) {
      return fail(invalid_value(value, expected));
    }
    out = static_cast<UInt>(number);
    return ok;
  }
  if (value.is_number_integer()) {
    // The parser keeps only negative numbers (and -0) signed, but a value built in code holds
    // any int it was given as signed: a positive one is still a JSON integer that fits.
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast. Otherwise -1 would turn into the largest 64-bit value
    // and pass as a valid std::uint64_t.
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<UInt>::max()) {
      return fail(invalid_value(value, expected));
    }
    out = static_cast<UInt>(number);
    return ok;
  }
  return fail(invalid_type(value, expected));
}

}  // namespace

std::string describe_unexpected(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Value::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Value::value_t::string:
      // The replace handler keeps invalid UTF-8 from throwing while an error is being described;
      // dump also adds the quotes and escapes.
      return "string " + value.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
    case Value::value_t::discarded:
      break;
  }
  return "value";
}

JsonError invalid_type(const Value& value, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected)};
}

JsonError invalid_value(const Value& value, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

JsonError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

// The wording depends on the number of names: none gives "nothing", one is quoted alone, and a and
// b give "expected one of `a`, `b`".
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (expected.empty()) {
    return {text + "nothing"};
  }
  if (expected.size() == 1) {
    return {text + "`" + std::string(expected.front()) + "`"};
  }
  text += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    text += (i == 0 ? "`" : ", `");
    text += expected[i];
    text += "`";
  }
  return {text};
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

JsonStatus read_value(const Value& value, std::string& out) {
  if (!value.is_string()) {
    return fail(invalid_type(value, "a string"));
  }
  out = value.get_ref<const std::string&>();
  return ok;
}

JsonStatus read_value(const Value& value, bool& out) {
  if (!value.is_boolean()) {
    return fail(invalid_type(value, "a boolean"));
  }
  out = value.get<bool>();
  return ok;
}

// The last argument is the type name shown in the error; the range itself comes from the type of
// out.
JsonStatus read_value(const Value& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }
JsonStatus read_value(const Value& value, std::uint16_t& out) { return read_unsigned(value, out, "u16"); }
JsonStatus read_value(const Value& value, std::uint32_t& out) { return read_unsigned(value, out, "u32"); }
JsonStatus read_value(const Value& value, std::uint64_t& out) { return read_unsigned(value, out, "u64"); }

JsonStatus read_value(const Value& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) {
    return fail(invalid_type(value, "a map"));
  }
  // Entries are gathered in a local map, so {"a":"x","b":2} fails at b and leaves out untouched,
  // without the entry for a.
  std::map<std::string, std::string> entries;
  for (const auto& [key, member] : value.items()) {
    std::string text;
    if (auto status = read_value(member, text); !status) {
      return status;
    }
    entries.insert_or_assign(key, std::move(text));
  }
  out = std::move(entries);
  return ok;
}

// Returns the position of the match in names, so the order of that list is part of the contract
// with the caller. With names a and b, both "b" and {"b":null} give 1.
JsonResult<std::size_t> read_enum_index(const Value& value, std::string_view enum_name,
                                        std::span<const std::string_view> names) {
  // Points into the string or key held by value, without a copy.
  std::string_view text;
  const Value* payload = nullptr;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // Rejects an empty object as well as one with several keys, which also makes begin() valid
    // below.
    if (value.size() != 1) {
      return fail(invalid_type(value, "map with a single key"));
    }
    // The key is the variant's name; a unit variant carries null.
    text = value.begin().key();
    payload = &value.begin().value();
  } else {
    return fail(invalid_type(value, "enum " + std::string(enum_name)));
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == text) {
      // Checked after the name matches, so an unknown name with a payload is reported as an
      // unknown variant.
      if (payload != nullptr && !payload->is_null()) {
        return fail(invalid_type(*payload, "unit variant"));
      }
      return index;
    }
  }
  return fail(unknown_variant(text, names));
}

}  // namespace tolv::json
