#include "print_core/json/strict_parse.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tolv::json {
namespace {

using Value = nlohmann::ordered_json;

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition at{1, 0};
  for (std::size_t i = 0; i <= offset && i < text.size(); ++i) {
    if (i > 0 && text[i - 1] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

// Follows the bytes as the library's lexer takes them, one at a time, and notes where each
// token begins, so that every parser event can be given the place of its value. The lexer reads
// one byte past a number; that byte may already begin the next token.
class Tracker {
 public:
  // Without tokens only the bytes are counted, and the place of a fault is found afterwards.
  Tracker(std::string_view text, bool tokens) : text_(text), tokens_(tokens) {}

  void take(char c) {
    ++consumed_;
    if (!tokens_) return;
    if (last_was_line_feed_) {
      ++here_.line;
      here_.column = 1;
    } else {
      ++here_.column;
    }
    last_was_line_feed_ = c == '\n';
    began_token_ = false;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      in_bare_ = false;
    } else if (c == '"' || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      begin();
      in_string_ = c == '"';
      in_bare_ = false;
    } else if (!in_bare_) {
      begin();
      in_bare_ = true;
    }
  }

  // The start of the token the lexer has just finished.
  TextPosition token_start() const { return current_start_; }
  // The same for a number, after which the lexer has read one byte more.
  TextPosition number_start() const { return began_token_ && !in_bare_ ? previous_start_ : current_start_; }
  // The place of the byte read last.
  TextPosition here() const {
    if (tokens_) return here_;
    return consumed_ == 0 ? TextPosition{1, 0} : position_of(text_, consumed_ - 1);
  }
  std::size_t consumed() const { return consumed_; }

 private:
  void begin() {
    previous_start_ = current_start_;
    current_start_ = here_;
    began_token_ = true;
  }

  std::string_view text_;
  bool tokens_;
  TextPosition here_{1, 0};
  TextPosition current_start_{1, 1};
  TextPosition previous_start_{1, 1};
  std::size_t consumed_ = 0;
  bool last_was_line_feed_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool in_bare_ = false;
  bool began_token_ = false;
};

// A byte iterator that shows every byte it passes to the tracker.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  TrackedIterator(const char* at, Tracker* tracker) : at_(at), tracker_(tracker) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    tracker_->take(*at_);
    ++at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator!=(const TrackedIterator& a, const TrackedIterator& b) { return a.at_ != b.at_; }

 private:
  const char* at_ = nullptr;
  Tracker* tracker_ = nullptr;
};

const void* identity(const Value& value) {
  if (value.is_object()) return &value.get_ref<const Value::object_t&>();
  if (value.is_array()) return &value.get_ref<const Value::array_t&>();
  return &value;
}

}  // namespace

// Notes the places of the values in event order, which is the order of a walk of the finished
// tree (parent first, members in document order), and hands them to the tree's nodes at the end:
// during the build values still move.
class PositionRecorder {
 public:
  void value(TextPosition start) { spans_.push_back({start, start, {}}); }
  void open(TextPosition start) {
    open_.push_back(spans_.size());
    value(start);
  }
  void key(TextPosition at) { spans_[open_.back()].keys.push_back(at); }
  void close(TextPosition end) {
    spans_[open_.back()].end = end;
    open_.pop_back();
  }

  void assign(const Value& root, ValuePositions& out) {
    out.spans_.clear();
    if (!spans_.empty()) out.root_ = spans_.front();
    std::size_t next = 0;
    std::vector<const Value*> pending = {&root};
    while (!pending.empty() && next < spans_.size()) {
      const Value* value = pending.back();
      pending.pop_back();
      out.spans_[identity(*value)] = std::move(spans_[next++]);
      if (value->is_structured()) {
        // Pushed in reverse so that the first child is walked first.
        for (auto child = value->rbegin(); child != value->rend(); ++child) pending.push_back(&*child);
      }
    }
  }

 private:
  std::vector<ValuePositions::Span> spans_;
  std::vector<std::size_t> open_;
};

const ValuePositions::Span* ValuePositions::find(const Value& value) const {
  const auto found = spans_.find(identity(value));
  return found == spans_.end() ? &root_ : &found->second;
}

TextPosition ValuePositions::start(const Value& value) const { return find(value)->start; }
TextPosition ValuePositions::end(const Value& value) const { return find(value)->end; }

TextPosition ValuePositions::key(const Value& object, std::size_t index) const {
  const Span* span = find(object);
  return index < span->keys.size() ? span->keys[index] : span->start;
}

namespace {

// Builds the value tree from parser events. Unlike the library's own builder it keeps every
// object member, repeated keys included. Members are gathered in a vector of movable pairs and
// moved into the object once it is complete: the object's own vector holds pairs with a const
// key, which it copies (deeply) rather than moves whenever it grows. The library's parser keeps
// its own stack, so nesting costs no native stack here either.
class DomBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  DomBuilder(const Tracker& tracker, const StrictOptions& options, PositionRecorder* positions)
      : tracker_(tracker),
        max_depth_(options.max_depth),
        fold_(options.repeated == RepeatedKeys::LastWins),
        positions_(positions) {}

  bool null() { return put(Value(nullptr), tracker_.token_start()); }
  bool boolean(bool value) { return put(Value(value), tracker_.token_start()); }
  bool number_integer(number_integer_t value) { return put(Value(value), tracker_.number_start()); }
  bool number_unsigned(number_unsigned_t value) { return put(Value(value), tracker_.number_start()); }
  bool number_float(number_float_t value, const string_t& /*text*/) {
    return put(Value(value), tracker_.number_start());
  }
  bool string(string_t& value) { return put(Value(std::move(value)), tracker_.token_start()); }
  bool binary(binary_t& value) { return put(Value::binary(std::move(value)), tracker_.token_start()); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool key(string_t& name) {
    if (positions_) positions_->key(tracker_.token_start());
    auto& members = stack_.back().members;
    members.emplace_back(std::move(name), nullptr);
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    Frame& frame = stack_.back();
    if (fold_) fold(frame.members);
    auto& object = frame.container->get_ref<Value::object_t&>();
    object.reserve(frame.members.size());
    for (auto& [name, member] : frame.members) {
      object.emplace_back(std::move(name), std::move(member));  // the vector's own append: no key lookup
    }
    return close();
  }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    const std::string what = error.what();
    std::string message = what;
    // The library prefixes its messages with "[json.exception.parse_error.101] ".
    if (const auto end = message.find("] ");
        !message.empty() && message.front() == '[' && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    StrictFailure failure;
    failure.at = tracker_.here();
    failure.description = message;
    // "parse error at line 1, column 2: syntax error ...": the place is given apart.
    if (const auto colon = failure.description.find(": ");
        failure.description.starts_with("parse error") && colon != std::string::npos) {
      failure.description.erase(0, colon + 2);
    }
    if (done_) {
      failure.kind = StrictFailure::Kind::Trailing;
    } else if (!started_) {
      failure.kind = StrictFailure::Kind::NoValue;
    } else if (error.id == 101 && tracker_.consumed() == text_size_ &&
               message.find("unexpected end of input") != std::string::npos) {
      failure.kind = StrictFailure::Kind::EndOfText;
    }
    failure.what = what;
    failure_ = std::move(failure);
    return false;
  }

  void set_text_size(std::size_t size) { text_size_ = size; }
  Value& root() { return root_; }
  std::optional<StrictFailure>& failure() { return failure_; }

 private:
  struct Frame {
    Value* container;
    std::vector<std::pair<std::string, Value>> members;  // objects only
  };

  // Repeated keys found by one sort when the object closes, not by a search per key, which
  // would make reading quadratic in the number of keys: the first place takes the last value,
  // the later places are dropped.
  static void fold(std::vector<std::pair<std::string, Value>>& members) {
    if (members.size() < 2) return;
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> dropped(members.size(), false);
    bool any = false;
    for (std::size_t run = 0; run < order.size();) {
      std::size_t end = run + 1;
      while (end < order.size() && members[order[end]].first == members[order[run]].first) ++end;
      if (end - run > 1) {
        members[order[run]].second = std::move(members[order[end - 1]].second);
        for (std::size_t i = run + 1; i < end; ++i) dropped[order[i]] = true;
        any = true;
      }
      run = end;
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!dropped[i]) {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
    members.resize(kept);
  }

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
  bool put(Value value, TextPosition start) {
    started_ = true;
    if (positions_) positions_->value(start);
    *target() = std::move(value);
    done_ = stack_.empty();
    return true;
  }
  // A parent never grows while a child is open, so the container pointers stay valid.
  bool open(Value empty) {
    started_ = true;
    if (max_depth_ != 0 && stack_.size() >= max_depth_) {
      failure_ =
          StrictFailure{StrictFailure::Kind::TooDeep,
                        "nested deeper than " + std::to_string(max_depth_) + " levels", tracker_.here()};
      return false;
    }
    if (positions_) positions_->open(tracker_.token_start());
    Value* where = target();
    *where = std::move(empty);
    stack_.push_back(Frame{where, {}});
    return true;
  }
  bool close() {
    if (positions_) positions_->close(tracker_.token_start());
    stack_.pop_back();
    done_ = stack_.empty();
    return true;
  }

  const Tracker& tracker_;
  std::size_t max_depth_;
  bool fold_;
  PositionRecorder* positions_;
  std::size_t text_size_ = 0;
  Value root_;
  std::vector<Frame> stack_;
  Value* slot_ = nullptr;
  bool started_ = false;
  bool done_ = false;
  std::optional<StrictFailure> failure_;
};

std::string with_place(const StrictFailure& failure) {
  return "parse error at line " + std::to_string(failure.at.line) + ", column " +
         std::to_string(failure.at.column) + ": " + failure.description;
}

}  // namespace

Result<Value, StrictFailure> parse_strict(std::string_view text, const StrictOptions& options) {
  // The library's lexer skips a leading byte order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(StrictFailure{StrictFailure::Kind::NoValue,
                              "syntax error while parsing value - unexpected byte order mark",
                              {1, 1}});
  }
  // The lexer takes a NUL byte for the end of the text, which would accept what follows it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(StrictFailure{StrictFailure::Kind::Syntax,
                              "syntax error while parsing value - unexpected NUL byte",
                              position_of(text, nul)});
  }
  std::optional<PositionRecorder> recorder;
  if (options.positions && options.repeated == RepeatedKeys::KeepEvery) recorder.emplace();
  Tracker tracker(text, recorder.has_value());
  DomBuilder builder(tracker, options, recorder ? &*recorder : nullptr);
  builder.set_text_size(text.size());
  bool parsed = false;
  try {
    parsed = Value::sax_parse(TrackedIterator(text.data(), &tracker),
                              TrackedIterator(text.data() + text.size(), &tracker), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const std::exception& error) {
    // The events report every fault; this only keeps a surprise of the library a refusal.
    return fail(StrictFailure{StrictFailure::Kind::Syntax, error.what(), tracker.here(), error.what()});
  }
  if (!parsed) {
    if (builder.failure()) return fail(std::move(*builder.failure()));
    return fail(StrictFailure{StrictFailure::Kind::Syntax, "invalid JSON", tracker.here()});
  }
  Value root = std::move(builder.root());
  if (recorder) recorder->assign(root, *options.positions);
  return root;
}

JsonResult<Value> parse_strict(std::string_view text) {
  auto parsed = parse_strict(text, StrictOptions{});
  if (!parsed) {
    return fail(JsonError{with_place(parsed.error())});
  }
  return std::move(*parsed);
}

}  // namespace tolv::json
