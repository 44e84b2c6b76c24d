#include "lib/bridge_message.hpp"

#include <utility>

#include "print_core/json/strict_parse.hpp"

namespace tolv::desktop {
namespace {

using Value = json::Value;

// Finds the message object's own "cmd" in text that was refused, without building anything, so
// that the refusal can name the command. The library's parser keeps its own stack, so nesting
// costs no native stack; it stops at the first fault, and the name read before it stands.
class CommandFinder final : public nlohmann::json_sax<Value> {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (at_command()) command_ = value;
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool key(string_t& key) override {
    if (depth_ == 1) top_key_ = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  const std::string& command() const { return command_; }

 private:
  bool at_command() const { return depth_ == 1 && top_key_ == "cmd"; }
  bool scalar() {
    if (at_command()) command_.clear();
    return true;
  }
  bool open() {
    if (at_command()) command_.clear();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string top_key_;
  std::string command_;
};

std::string command_of_refused(std::string_view text) {
  CommandFinder finder;
  try {
    (void)Value::sax_parse(text, &finder, Value::input_format_t::json, false, false);
  } catch (const std::exception&) {
    // Only the name found so far matters.
  }
  return finder.command();
}

std::string refusal_text(const json::StrictFailure& failure) {
  if (failure.kind == json::StrictFailure::Kind::TooDeep) {
    return "the message is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
  }
  if (!failure.what.empty()) return failure.what;
  return "the message is no JSON: " + failure.description + " at line " + std::to_string(failure.at.line) +
         ", column " + std::to_string(failure.at.column);
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
  PageMessage out;
  if (text.size() > kMaxMessageBytes) {
    out.command = command_of_refused(text);
    out.args.refusal = "the message is " + std::to_string(text.size()) + " bytes long, over the limit of " +
                       std::to_string(kMaxMessageBytes) + " bytes";
    return out;
  }
  // The house's strict reader, with the bridge's depth limit and its rule for a repeated key.
  auto root = json::parse_strict(
      text, json::StrictOptions{.max_depth = kMaxMessageDepth, .repeated = json::RepeatedKeys::LastWins});
  if (!root) {
    out.command = command_of_refused(text);
    out.args.refusal = refusal_text(root.error());
    return out;
  }
  if (!root->is_object()) return out;
  if (auto cmd = root->find("cmd"); cmd != root->end() && cmd->is_string())
    out.command = cmd->get<std::string>();
  if (auto args = root->find("args"); args != root->end() && !args->is_null())
    out.args.value = std::move(*args);
  return out;
}

}  // namespace tolv::desktop
