// Builds a JSON object member by member in the order the members are given; absent optional
// values become null. Shared by the record writers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolv::json {

// Members are gathered first and placed in the object at the end: an ordered_json object
// copies its members deeply whenever it grows, so it is sized once.
template <class Json>
class ObjectWriter {
 public:
  template <class T>
  ObjectWriter& add(std::string_view key, const T& value) {
    members_.emplace_back(std::string(key), Json(value));
    return *this;
  }

  template <class T>
  ObjectWriter& add(std::string_view key, const std::optional<T>& value) {
    members_.emplace_back(std::string(key), value ? Json(*value) : Json(nullptr));
    return *this;
  }

  Json take() {
    Json object = Json::object();
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
      object.template get_ref<typename Json::object_t&>().reserve(members_.size());
    }
    for (auto& [key, value] : members_) {
      object[key] = std::move(value);
    }
    members_.clear();
    return object;
  }

 private:
  std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace tolv::json
