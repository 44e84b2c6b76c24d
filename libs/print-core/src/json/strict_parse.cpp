#include "print_core/json/strict_parse.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tolv::json {
namespace {

using Value = nlohmann::ordered_json;

// Builds the value tree from parser events. Unlike the library's own builder it keeps every
// object member, repeated keys included. Members are gathered in a vector of movable pairs and
// moved into the object once it is complete: the object's own vector holds pairs with a const
// key, which it copies (deeply) rather than moves whenever it grows.
class DomBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Value(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return put(Value(value)); }
  bool string(string_t& value) { return put(Value(std::move(value))); }
  bool binary(binary_t& value) { return put(Value::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool key(string_t& name) {
    auto& members = stack_.back().members;
    members.emplace_back(std::move(name), nullptr);
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    Frame& frame = stack_.back();
    auto& object = frame.container->get_ref<Value::object_t&>();
    object.reserve(frame.members.size());
    for (auto& [name, member] : frame.members) {
      object.emplace_back(std::move(name), std::move(member));  // the vector's own append: no key lookup
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    error_ = error.what();
    // The library prefixes its messages with "[json.exception.parse_error.101] ".
    if (const auto end = error_.find("] ");
        !error_.empty() && error_.front() == '[' && end != std::string::npos) {
      error_.erase(0, end + 2);
    }
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* container;
    std::vector<std::pair<std::string, Value>> members;  // objects only
  };

  Value* target() {
    if (stack_.empty()) {
      return &root_;
    }
    Value* top = stack_.back().container;
    if (top->is_array()) {
      auto& elements = top->get_ref<Value::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return slot_;
  }
  bool put(Value value) {
    *target() = std::move(value);
    return true;
  }
  // A parent never grows while a child is open, so the container pointers stay valid.
  bool open(Value empty) {
    Value* where = target();
    *where = std::move(empty);
    stack_.push_back(Frame{where, {}});
    return true;
  }

  Value root_;
  std::vector<Frame> stack_;
  Value* slot_ = nullptr;
  std::string error_;
};

}  // namespace

JsonResult<Value> parse_strict(std::string_view text) {
  // The library's lexer skips a leading byte order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(JsonError{
        "parse error at line 1, column 1: syntax error while parsing value - unexpected byte order mark"});
  }
  DomBuilder builder;
  const bool parsed =
      Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) {
    return fail(JsonError{builder.error().empty() ? std::string("invalid JSON") : builder.error()});
  }
  return std::move(builder.root());
}

}  // namespace tolv::json
