// JsonError: why a JSON text or value could not be read into a record, worded the way a JSON
// reader words it ("missing field `copies`").
#pragma once

#include <string>

#include "print_core/result.hpp"

namespace tolv {

struct JsonError {
  std::string text;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JsonResult = Result<T, JsonError>;
using JsonStatus = Status<JsonError>;

}  // namespace tolv
