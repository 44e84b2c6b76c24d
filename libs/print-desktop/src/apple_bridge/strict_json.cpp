/*
 * Turns JSON text into a tree of Value nodes and then reads typed records out of it, giving a line
 * and column in every error. parse checks the whole input for valid UTF-8, then one Parser walks
 * it once from left to right. record_slots lines an object's or array's values up with a field
 * table, and the as_* readers check each value's type and convert it. Numbers stay as source text
 * until that last step. Slots and as_array results point into the tree, so the tree must outlive
 * them.
 */
#include "apple_bridge/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "print_core/sanitize/unicode_text.hpp"

namespace tolv::bridge_json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

namespace {

// The outermost array or object is level 1, so 127 nested brackets are accepted and the 128th is
// refused. The parser recurses once per level, and this bound keeps deeply nested input from
// exhausting the stack.
constexpr std::size_t kMaxDepth = 127;

const char* type_name(const Value& value) {
  switch (value.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number:
      return value.integer_syntax ? "integer" : "floating point";
    case Value::Type::String:
      return "string";
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "value";
}

// Recursive descent over a borrowed view: the input must stay alive while the parser runs, but the
// Values it returns own their strings. Apart from parse_value, which tests for the end of input
// itself, each parse_ method expects the cursor on the first byte of its construct. On success it
// leaves the cursor just past the last one.
class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input) {}

  Result<Value, JsonError> document() {
    skip_white_space();
    auto value = parse_value(0);
    if (!value) {
      return value;
    }
    skip_white_space();
    if (pos_ < input_.size()) {
      return fail(error_at("trailing characters", here_after()));
    }
    return value;
  }

 private:
  // The position of the byte just read, as JSON readers usually report it.
  Position here_after() const {
    Position p = position_;
    p.column += 1;
    return p;
  }
  // The column of the last byte consumed, for errors at the end of input, where no next byte
  // exists to point at.
  Position here() const { return position_; }

  bool at_end() const { return pos_ >= input_.size(); }
  char peek() const { return input_[pos_]; }
  // Must not be called at the end of input, as it reads the current byte. Every move of pos_ goes
  // through here so that line and column stay in step. Columns count bytes, so a two-byte UTF-8
  // character takes two.
  void advance() {
    if (input_[pos_] == '\n') {
      ++position_.line;
      position_.column = 0;
    } else {
      ++position_.column;
    }
    ++pos_;
  }
  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }
  Failure<JsonError> eof_error(const char* what) { return fail(error_at(what, here())); }

  Result<Value, JsonError> parse_value(std::size_t depth) {
    if (at_end()) {
      return eof_error("EOF while parsing a value");
    }
    Value value;
    value.start = here_after();
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) {
        return fail(error_at("recursion limit exceeded", here_after()));
      }
      auto nested = c == '{' ? parse_object(depth + 1) : parse_array(depth + 1);
      if (!nested) {
        return nested;
      }
      value = std::move(*nested);
    } else if (c == '"') {
      auto text = parse_string();
      if (!text) {
        return fail(std::move(text).error());
      }
      value.type = Value::Type::String;
      value.text = std::move(*text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto number = parse_number();
      if (!number) {
        return number;
      }
      value = std::move(*number);
    } else if (!literal("true", value, Value::Type::Bool, true) &&
               !literal("false", value, Value::Type::Bool, false) &&
               !literal("null", value, Value::Type::Null, false)) {
      return fail(error_at("expected value", here_after()));
    }
    // The nested readers leave `end` unset, so it is filled here with the column of the value's
    // last byte: `12` at the start of the input gets start column 1 and end column 2.
    value.end = here();
    return value;
  }

  // Leaves the cursor and `value` untouched unless the full word matches, which lets the caller
  // try the three words in turn. substr cuts the view short near the end of input, so `tru` just
  // compares unequal.
  bool literal(std::string_view word, Value& value, Value::Type type, bool boolean) {
    if (input_.substr(pos_, word.size()) != word) {
      return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
      advance();
    }
    value.type = type;
    value.boolean = boolean;
    return true;
  }

  // Keeps members in source order, with key_positions growing in step so that one index serves
  // both. Repeated keys are kept here; record_slots refuses them for the fields it knows.
  Result<Value, JsonError> parse_object(std::size_t depth) {
    Value value;
    value.type = Value::Type::Object;
    value.start = here_after();
    advance();  // '{'
    skip_white_space();
    if (!at_end() && peek() == '}') {
      advance();
      return value;
    }
    // The empty object was handled above, so every pass needs a key. That is why `{"a":1,}` fails
    // with "key must be a string".
    for (;;) {
      skip_white_space();
      if (at_end()) {
        return eof_error("EOF while parsing an object");
      }
      if (peek() != '"') {
        return fail(error_at("key must be a string", here_after()));
      }
      const Position key_position = here_after();
      auto key = parse_string();
      if (!key) {
        return fail(std::move(key).error());
      }
      skip_white_space();
      if (at_end()) {
        return eof_error("EOF while parsing an object");
      }
      if (peek() != ':') {
        return fail(error_at("expected `:`", here_after()));
      }
      advance();
      skip_white_space();
      auto member = parse_value(depth);
      if (!member) {
        return member;
      }
      value.members.emplace_back(std::move(*key), std::move(*member));
      value.key_positions.push_back(key_position);
      skip_white_space();
      if (at_end()) {
        return eof_error("EOF while parsing an object");
      }
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        return value;
      }
      return fail(error_at("expected `,` or `}`", here_after()));
    }
  }

  Result<Value, JsonError> parse_array(std::size_t depth) {
    Value value;
    value.type = Value::Type::Array;
    value.start = here_after();
    advance();  // '['
    skip_white_space();
    if (!at_end() && peek() == ']') {
      advance();
      return value;
    }
    for (;;) {
      skip_white_space();
      // Also catches a trailing comma: in `[1,]` the `]` is no value, so the error is "expected
      // value" at column 4.
      auto item = parse_value(depth);
      if (!item) {
        return item;
      }
      value.items.push_back(std::move(*item));
      skip_white_space();
      if (at_end()) {
        return eof_error("EOF while parsing a list");
      }
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return value;
      }
      return fail(error_at("expected `,` or `]`", here_after()));
    }
  }

  // Checks the grammar and keeps the spelling; as_u32, as_i64 and as_f32 convert later, so no
  // precision is lost before the wanted type is known. integer_syntax follows the spelling, not
  // the value: `1.0` and `1e3` lose it and the integer readers then refuse them.
  Result<Value, JsonError> parse_number() {
    Value value;
    value.type = Value::Type::Number;
    value.start = here_after();
    const std::size_t begin = pos_;
    const auto digits = [&] {
      std::size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') {
      advance();
    }
    if (at_end() || !(peek() >= '0' && peek() <= '9')) {
      return fail(error_at("invalid number", here_after()));
    }
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        return fail(error_at("invalid number", here_after()));
      }
    } else {
      digits();
    }
    value.integer_syntax = true;
    if (!at_end() && peek() == '.') {
      value.integer_syntax = false;
      advance();
      if (digits() == 0) {
        return fail(error_at("invalid number", here_after()));
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      value.integer_syntax = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        advance();
      }
      if (digits() == 0) {
        return fail(error_at("invalid number", here_after()));
      }
    }
    value.text = std::string(input_.substr(begin, pos_ - begin));
    return value;
  }

  std::optional<char32_t> hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        return std::nullopt;
      }
      const char c = peek();
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      v = (v << 4) | static_cast<char32_t>(d);
      advance();
    }
    return v;
  }

  // Returns the decoded text without its quotes. Bytes outside escapes are copied as they are,
  // since parse has already checked them to be valid UTF-8.
  Result<std::string, JsonError> parse_string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) {
        return fail(error_at("EOF while parsing a string", here()));
      }
      const char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      // The cast is needed where char is signed: UTF-8 bytes from 0x80 up would be negative and
      // count as control characters. A raw line break inside a string is refused here too.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail(
            error_at("control character (\\u0000-\\u001F) found while parsing a string", here_after()));
      }
      if (c != '\\') {
        out.push_back(c);
        advance();
        continue;
      }
      advance();
      if (at_end()) {
        return fail(error_at("EOF while parsing a string", here()));
      }
      const char e = peek();
      advance();
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto first = hex4();
          if (!first) {
            return fail(error_at("invalid escape", here_after()));
          }
          char32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(error_at("lone leading surrogate in hex escape", here()));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (input_.substr(pos_, 2) != "\\u") {
              return fail(error_at("unexpected end of hex escape", here()));
            }
            advance();
            advance();
            auto second = hex4();
            if (!second || *second < 0xDC00 || *second > 0xDFFF) {
              return fail(error_at("lone leading surrogate in hex escape", here()));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail(error_at("invalid escape", here()));
      }
    }
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  Position position_;
};

// Expects input already known to be ill-formed. The first loop measures the good prefix, the
// second counts lines and byte columns over it as Parser::advance does, and the last increment
// points at the bad byte: two good bytes before it give column 3.
Position first_invalid_utf8(std::string_view input) {
  Position p;
  std::size_t good = 0;
  while (good < input.size()) {
    const Utf8Char c = decode_utf8_at(input, good);
    if (c.code == 0xFFFD && c.length == 1) {
      break;  // an ill-formed byte, not a written U+FFFD
    }
    good += c.length;
  }
  for (std::size_t i = 0; i < good; ++i) {
    if (input[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  p.column += 1;
  return p;
}

}  // namespace

JsonError error_at(std::string message, Position at) {
  return {std::move(message) + " at line " + std::to_string(at.line) + " column " +
          std::to_string(at.column)};
}

Result<Value, JsonError> parse(std::string_view input) {
  // Comes before parsing, so an ill-formed byte anywhere is reported even when a syntax error
  // stands earlier.
  if (!is_valid_utf8(input)) {
    return fail(error_at("invalid unicode code point", first_invalid_utf8(input)));
  }
  return Parser(input).document();
}

// A member holding null still fills its slot, so nullptr means absent, not null. The pointers lead
// into `value`, which must stay unmodified while they are in use.
Result<std::vector<const Value*>, JsonError> record_slots(const Value& value, std::string_view record_name,
                                                          const std::vector<FieldSpec>& fields) {
  std::vector<const Value*> slots(fields.size(), nullptr);
  if (value.type == Value::Type::Object) {
    for (std::size_t m = 0; m < value.members.size(); ++m) {
      const auto& [key, member] = value.members[m];
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].name == key) {
          // Reported at the repeated key, not at the object. Only keys listed in `fields` are
          // compared, so a repeated unknown key passes.
          if (slots[f] != nullptr) {
            return fail(error_at("duplicate field `" + key + "`", value.key_positions[m]));
          }
          slots[f] = &member;
        }
      }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].required && slots[f] == nullptr) {
        return fail(error_at("missing field `" + std::string(fields[f].name) + "`", value.end));
      }
    }
    return slots;
  }
  if (value.type == Value::Type::Array) {
    // Items are matched by position, so the array must reach at least the last required field.
    // With fields required, optional, required, optional this ends as 3: three or four items are
    // accepted, and with three the last slot stays nullptr.
    std::size_t required = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].required) {
        required = f + 1;
      }
    }
    if (value.items.size() < required || value.items.size() > fields.size()) {
      return fail(error_at("invalid length " + std::to_string(value.items.size()) + ", expected struct " +
                               std::string(record_name) + " with " + std::to_string(fields.size()) +
                               " elements",
                           value.end));
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      slots[i] = &value.items[i];
    }
    return slots;
  }
  return fail(error_at(
      std::string("invalid type: ") + type_name(value) + ", expected struct " + std::string(record_name),
      value.start));
}

namespace {
Failure<JsonError> type_error(const Value& value, const char* expected) {
  return fail(
      error_at(std::string("invalid type: ") + type_name(value) + ", expected " + expected, value.start));
}
Failure<JsonError> value_error(const Value& value, const char* expected) {
  return fail(error_at("invalid value: " + value.text + ", expected " + expected, value.start));
}
}  // namespace

Result<std::string, JsonError> as_string(const Value& value) {
  if (value.type != Value::Type::String) {
    return type_error(value, "a string");
  }
  return value.text;
}

Result<bool, JsonError> as_bool(const Value& value) {
  if (value.type != Value::Type::Bool) {
    return type_error(value, "a boolean");
  }
  return value.boolean;
}

// from_chars takes no minus sign for an unsigned type, so -1 fails as an invalid value, as does
// 4294967296, one past the largest. Comparing `stop` with `end` makes sure the whole text was
// used.
Result<std::uint32_t, JsonError> as_u32(const Value& value) {
  if (value.type != Value::Type::Number || !value.integer_syntax) {
    return type_error(value, "u32");
  }
  std::uint32_t n = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [stop, error] = std::from_chars(begin, end, n);
  if (error != std::errc() || stop != end) {
    return value_error(value, "u32");
  }
  return n;
}

Result<std::int64_t, JsonError> as_i64(const Value& value) {
  if (value.type != Value::Type::Number || !value.integer_syntax) {
    return type_error(value, "i64");
  }
  std::int64_t n = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [stop, error] = std::from_chars(begin, end, n);
  if (error != std::errc() || stop != end) {
    return value_error(value, "i64");
  }
  return n;
}

// Accepts integer spelling as well as fractions and exponents. The conversion goes through double,
// so 1e400, which no double can hold, gives the range error.
Result<float, JsonError> as_f32(const Value& value) {
  if (value.type != Value::Type::Number) {
    return type_error(value, "f32");
  }
  double d = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  const auto [stop, error] = std::from_chars(begin, end, d);
  if (error != std::errc() || stop != end || !std::isfinite(d)) {
    return fail(error_at("number out of range", value.start));
  }
  return static_cast<float>(d);
}

// Returns a pointer into `value` without copying. An empty array gives a pointer to an empty
// vector, not nullptr.
Result<const std::vector<Value>*, JsonError> as_array(const Value& value) {
  if (value.type != Value::Type::Array) {
    return type_error(value, "a sequence");
  }
  return &value.items;
}

}  // namespace tolv::bridge_json
