// The strict JSON text reader behind every record that is read back from text (receipts, the
// trust store's file, the helper program's replies): exactly one JSON value with nothing but
// JSON white space after it, well-formed UTF-8 inside strings, no NUL byte anywhere.
//
// Its rule for a repeated key: every member is kept, in document order, and the record reader
// decides (json::StructReader refuses a field given twice; a map keeps the last value). The
// page's messages, which no record reader sees whole, fold them as they are read instead: the
// last value in the first one's place.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "print_core/json/json_error.hpp"

namespace tolv::json {

// A place in the text: lines from 1, columns of bytes from 1.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Where the values of one parsed tree start in the text, for readers whose errors name the
// place. Filled by parse_strict when asked; valid while the tree is not changed (it may be
// moved). A value it does not know is given the place of the root.
class ValuePositions {
 public:
  // The start of `value` (its first byte); for an object or array also its closing bracket.
  TextPosition start(const nlohmann::ordered_json& value) const;
  TextPosition end(const nlohmann::ordered_json& value) const;
  // The opening quote of the key of the object's member at `index`.
  TextPosition key(const nlohmann::ordered_json& object, std::size_t index) const;

 private:
  friend class PositionRecorder;
  struct Span {
    TextPosition start;
    TextPosition end;
    std::vector<TextPosition> keys;
  };
  const Span* find(const nlohmann::ordered_json& value) const;
  // Arrays and objects by their storage, which a move keeps; other values by their own place.
  std::unordered_map<const void*, Span> spans_;
  Span root_;
};

enum class RepeatedKeys {
  KeepEvery,  // every member, in document order
  LastWins,   // one member per key: the last value, in the place of the first
};

struct StrictOptions {
  std::size_t max_depth = 0;  // arrays and objects nested deeper are refused; 0: no limit
  RepeatedKeys repeated = RepeatedKeys::KeepEvery;
  ValuePositions* positions = nullptr;  // filled when given; only with KeepEvery
};

// Why a text was refused, with the place: the byte last read when the fault showed.
struct StrictFailure {
  enum class Kind {
    NoValue,    // the text does not begin with a value
    Syntax,     // a fault inside the value
    EndOfText,  // the text ends inside the value
    Trailing,   // something other than white space after the value
    TooDeep,    // nested deeper than max_depth
  };
  Kind kind = Kind::Syntax;
  std::string description;  // the parser's words, without the position
  TextPosition at;
  std::string what;  // the library's own message when the fault was its finding, else empty
};

// Parses `text` into a value whose objects keep every member in document order, repeated keys
// included (find() and operator[] see the first occurrence; iteration sees all). Syntax errors
// carry the parser's message with its place: "parse error at line L, column C: ...".
JsonResult<nlohmann::ordered_json> parse_strict(std::string_view text);
Result<nlohmann::ordered_json, StrictFailure> parse_strict(std::string_view text,
                                                           const StrictOptions& options);

}  // namespace tolv::json
