#include "lib/bridge_message.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tolv::desktop {
namespace {

using Value = json::Value;

// Builds the value from the reader's events with a stack of open containers, so nesting costs
// no native stack. An object's members are collected as they come and its repeated keys are
// found once, by sorting, when it closes (the last value wins, in the first one's place, as the
// DOM reader does), instead of by the ordered map's linear search per key, which made reading
// quadratic in the number of keys. Once the value is refused it stops building and reads on
// only for the top-level "cmd".
class MessageReader final : public nlohmann::json_sax<Value> {
 public:
  explicit MessageReader(bool build) : build_(build) {}

  bool null() override { return scalar(Value(nullptr)); }
  bool boolean(bool value) override { return scalar(Value(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Value(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Value(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Value(value)); }
  bool binary(binary_t&) override { return scalar(Value(nullptr)); }  // never in JSON text
  bool string(string_t& value) override {
    if (at_command()) command_ = value;
    return place(Value(std::move(value)));
  }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool key(string_t& key) override {
    if (depth_ == 1) top_key_ = key;
    if (build_) frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    syntax_error_ = error.what();
    return false;
  }

  const std::string& command() const { return command_; }
  const std::optional<std::string>& too_deep() const { return too_deep_; }
  const std::optional<std::string>& syntax_error() const { return syntax_error_; }
  Value take_root() { return std::move(root_); }

 private:
  struct Frame {
    Value value;  // an array, or the object that `members` fill when it closes
    std::string key;
    // An object's members, kept movable until it closes (the map's keys are const, so growing
    // the map itself would copy every key).
    std::vector<std::pair<std::string, Value>> members;
  };

  bool at_command() const { return depth_ == 1 && top_key_ == "cmd"; }

  bool scalar(Value value) {
    if (at_command()) command_.clear();
    return place(std::move(value));
  }

  bool open(Value value) {
    if (at_command()) command_.clear();
    ++depth_;
    if (depth_ > kMaxMessageDepth && !too_deep_) {
      too_deep_ = "the message is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
      build_ = false;
      frames_.clear();
    }
    if (build_) frames_.push_back(Frame{std::move(value), {}, {}});
    return true;
  }

  bool close() {
    --depth_;
    if (!build_) return true;
    Frame& frame = frames_.back();
    Value done = std::move(frame.value);
    if (done.is_object()) fill_object(done, frame.members);
    frames_.pop_back();
    return place(std::move(done));
  }

  bool place(Value value) {
    if (!build_) return true;
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<Value::array_t&>().push_back(std::move(value));
      return true;
    }
    frame.members.emplace_back(std::move(frame.key), std::move(value));
    return true;
  }

  static void fill_object(Value& object, std::vector<std::pair<std::string, Value>>& members) {
    // A repeated key: its first place takes the last value, the later places are dropped.
    std::vector<bool> dropped(members.size(), false);
    if (members.size() > 1) {
      std::vector<std::size_t> order(members.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
      for (std::size_t run = 0; run < order.size();) {
        std::size_t end = run + 1;
        while (end < order.size() && members[order[end]].first == members[order[run]].first) ++end;
        if (end - run > 1) {
          members[order[run]].second = std::move(members[order[end - 1]].second);
          for (std::size_t i = run + 1; i < end; ++i) dropped[order[i]] = true;
        }
        run = end;
      }
    }
    auto& target = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
    target.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!dropped[i]) target.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
  }

  bool build_;
  std::size_t depth_ = 0;
  std::vector<Frame> frames_;
  Value root_;
  std::string top_key_;
  std::string command_;
  std::optional<std::string> too_deep_;
  std::optional<std::string> syntax_error_;
};

}  // namespace

PageMessage read_page_message(std::string_view text) {
  PageMessage out;
  const bool fits = text.size() <= kMaxMessageBytes;
  MessageReader reader(fits);
  try {
    (void)Value::sax_parse(text, &reader, Value::input_format_t::json, true, false);
  } catch (const std::exception& error) {
    out.args.refusal = error.what();
  }
  out.command = reader.command();
  if (!fits) {
    out.args.refusal = "the message is " + std::to_string(text.size()) + " bytes long, over the limit of " +
                       std::to_string(kMaxMessageBytes) + " bytes";
  } else if (reader.too_deep()) {
    out.args.refusal = reader.too_deep();
  } else if (reader.syntax_error()) {
    out.args.refusal = reader.syntax_error();
  }
  if (out.args.refusal) return out;
  Value root = reader.take_root();
  if (!root.is_object()) {
    out.command.clear();
    return out;
  }
  if (auto args = root.find("args"); args != root.end() && !args->is_null())
    out.args.value = std::move(*args);
  return out;
}

}  // namespace tolv::desktop
