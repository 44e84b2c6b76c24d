// Builds a JSON object member by member in the order the members are given; absent optional
// values become null. Shared by the record writers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace tolv::json {

template <class Json>
class ObjectWriter {
 public:
  ObjectWriter() : object_(Json::object()) {}

  template <class T>
  ObjectWriter& add(std::string_view key, const T& value) {
    object_[std::string(key)] = Json(value);
    return *this;
  }

  template <class T>
  ObjectWriter& add(std::string_view key, const std::optional<T>& value) {
    object_[std::string(key)] = value ? Json(*value) : Json(nullptr);
    return *this;
  }

  Json take() { return std::move(object_); }

 private:
  Json object_;
};

}  // namespace tolv::json
