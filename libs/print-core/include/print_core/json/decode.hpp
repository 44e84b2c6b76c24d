// Small strict readers from JSON values into records: exact keys, unknown keys skipped, no
// coercion between numbers, strings and booleans, no clamping. A record reader is a list of
// its fields (`StructReader`); each field's value is read by the `read_value` overload for the
// member's type. Records and enumerations add their own `read_value` in namespace tolv.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "print_core/json/json_error.hpp"

namespace tolv::json {

using Value = nlohmann::ordered_json;

// "string \"2\"", "integer `-1`", "floating point `2.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_unexpected(const Value& value);

JsonError invalid_type(const Value& value, std::string_view expected);
JsonError invalid_value(const Value& value, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected);
JsonError invalid_length(std::size_t length, std::string_view expected);

JsonStatus read_value(const Value& value, std::string& out);
JsonStatus read_value(const Value& value, bool& out);
// Only JSON integers that are not negative and fit the width: no fractions, exponents or strings.
JsonStatus read_value(const Value& value, std::uint8_t& out);
JsonStatus read_value(const Value& value, std::uint16_t& out);
JsonStatus read_value(const Value& value, std::uint32_t& out);
JsonStatus read_value(const Value& value, std::uint64_t& out);
// An object whose values are all strings; a key given twice keeps its last value.
JsonStatus read_value(const Value& value, std::map<std::string, std::string>& out);

// null or a value of T.
template <class T>
JsonStatus read_value(const Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return ok;
  }
  T inner{};
  if (auto status = read_value(value, inner); !status) {
    return status;
  }
  out = std::move(inner);
  return ok;
}

template <class T>
JsonStatus read_value(const Value& value, std::vector<T>& out) {
  if (!value.is_array()) {
    return fail(invalid_type(value, "a sequence"));
  }
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto status = read_value(element, item); !status) {
      return status;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return ok;
}

// Reads an enumeration given as its name, or as an object whose single key is the name and
// whose value is null. `names` lists the JSON names in variant order.
JsonResult<std::size_t> read_enum_index(const Value& value, std::string_view enum_name,
                                        std::span<const std::string_view> names);

template <class>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Which JSON shapes a record reader takes.
enum class RecordForm {
  ObjectOnly,     // {"key": value, ...}
  ObjectOrArray,  // also [value, ...] with exactly one element per field, in field order
};

// Reads one record from a JSON object member by member. Fields of type std::optional take null
// or absence as empty; `defaulted` fields keep the record's default when absent; every other
// field is required. Errors come in document order; then the first missing required field in
// field order is named. Any key given twice, a field's or not, is refused (unknown keys: unless
// skip_repeated_unknown_keys()).
template <class Record>
class StructReader {
 public:
  explicit StructReader(std::string name) : name_(std::move(name)) {}

  template <class M>
  StructReader& field(std::string_view key, M Record::*member) {
    fields_.push_back(
        {std::string(key), is_optional_v<M> ? Presence::Optional : Presence::Required, reader(member)});
    return *this;
  }

  template <class M>
  StructReader& defaulted(std::string_view key, M Record::*member) {
    fields_.push_back({std::string(key), Presence::Defaulted, reader(member)});
    return *this;
  }

  // For records that ignore unknown keys however often they occur (the front end's tickets);
  // a field given twice is still refused.
  StructReader& skip_repeated_unknown_keys() {
    refuse_repeated_unknown_ = false;
    return *this;
  }

  JsonResult<Record> read(const Value& value, RecordForm form = RecordForm::ObjectOnly) const {
    if (value.is_object()) {
      return read_object(value);
    }
    if (value.is_array() && form == RecordForm::ObjectOrArray) {
      return read_array(value);
    }
    return fail(invalid_type(value, "struct " + name_));
  }

 private:
  enum class Presence { Required, Optional, Defaulted };
  using Reader = std::function<JsonStatus(const Value&, Record&)>;
  struct Field {
    std::string key;
    Presence presence;
    Reader read;
  };

  template <class M>
  static Reader reader(M Record::*member) {
    return [member](const Value& value, Record& record) { return read_value(value, record.*member); };
  }

  JsonResult<Record> read_object(const Value& value) const {
    Record record{};
    std::vector<bool> seen(fields_.size(), false);
    std::vector<std::string_view> skipped;
    for (const auto& [key, member] : value.items()) {
      std::size_t index = 0;
      while (index < fields_.size() && fields_[index].key != key) {
        ++index;
      }
      if (index == fields_.size()) {
        // Not a field of this record: skipped, but only once.
        if (!refuse_repeated_unknown_) {
          continue;
        }
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) {
          return fail(duplicate_field(key));
        }
        skipped.push_back(key);
        continue;
      }
      if (seen[index]) {
        return fail(duplicate_field(key));
      }
      seen[index] = true;
      if (auto status = fields_[index].read(member, record); !status) {
        return fail(std::move(status).error());
      }
    }
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (!seen[index] && fields_[index].presence == Presence::Required) {
        return fail(missing_field(fields_[index].key));
      }
    }
    return record;
  }

  JsonResult<Record> read_array(const Value& value) const {
    if (value.size() != fields_.size()) {
      return fail(invalid_length(
          value.size(), "struct " + name_ + " with " + std::to_string(fields_.size()) + " elements"));
    }
    Record record{};
    for (std::size_t index = 0; index < fields_.size(); ++index) {
      if (auto status = fields_[index].read(value[index], record); !status) {
        return fail(std::move(status).error());
      }
    }
    return record;
  }

  std::string name_;
  std::vector<Field> fields_;
  bool refuse_repeated_unknown_ = true;
};

}  // namespace tolv::json
