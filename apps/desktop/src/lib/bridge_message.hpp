// One call of the page as its JSON text, {"cmd": NAME, "args": {...}}, read once by the house's
// strict reader: without recursion, a key given more than once keeps its last value in the
// place of its first, and refused when it is larger or deeper than any command needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "print_core/json/decode.hpp"

namespace tolv::desktop {

// The largest message the page may send. A print ticket with its paths is a few KiB; the
// limit leaves room for texts far longer than any check accepts, which get their own message.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
// The deepest nesting the page may send: the message object is level 1, its arguments level 2,
// a ticket level 3; no command reads below level 6.
inline constexpr std::size_t kMaxMessageDepth = 16;

// The arguments of one call as the dispatcher reads them.
struct CommandArgs {
  bool bytes = false;                         // the page sent raw bytes, not an object
  json::Value value = json::Value::object();  // absent or null arguments read as {}
  std::optional<std::string> refusal;         // why the arguments cannot be read at all
};

struct PageMessage {
  std::string command;  // empty when the message names none
  CommandArgs args;
};

// The text of a message that breaks the size or depth limit or is no JSON still yields its
// command name when it was readable, so that the call is answered with the argument failure
// and no command runs. The text may hold NUL characters.
PageMessage read_page_message(std::string_view text);

}  // namespace tolv::desktop
