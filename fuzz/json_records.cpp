// The strict JSON reader that every record, the trust store's file, the helper's replies and
// the page's messages go through, in each of its modes, and the record readers on top of it:
// attempt records, job receipts, print and scan tickets.
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "fuzz_input.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/json/strict_parse.hpp"
#include "print_core/json/tickets_json.hpp"

namespace {

using Value = nlohmann::ordered_json;

// Asks for the place of every value and key, and checks that each lies within the text.
void walk_places(const Value& root, const tolv::json::ValuePositions& at, std::size_t lines) {
  std::vector<const Value*> pending = {&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    if (at.start(*value).line > lines || at.end(*value).line > lines) std::abort();
    if (value->is_object()) {
      for (std::size_t i = 0; i < value->size(); ++i) {
        if (at.key(*value, i).line > lines) std::abort();
      }
    }
    if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
}

// Folded objects hold each key once.
void check_folded(const Value& root) {
  std::vector<const Value*> pending = {&root};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      std::set<std::string> keys;
      for (const auto& [key, member] : value->items()) {
        if (!keys.insert(key).second) std::abort();
      }
    }
    if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::attempt_record_from_json(input);
  (void)tolv::job_receipt_from_json(input);
  auto value = tolv::json::parse_strict(input);
  if (value) {
    (void)tolv::print_ticket_from_value(*value);
    (void)tolv::scan_ticket_from_value(*value);
  }
  // Every mode accepts the same texts, except that a depth limit refuses more.
  tolv::json::ValuePositions at;
  const auto placed = tolv::json::parse_strict(input, {.positions = &at});
  const auto folded = tolv::json::parse_strict(input, {.repeated = tolv::json::RepeatedKeys::LastWins});
  const auto limited = tolv::json::parse_strict(input, {.max_depth = 16});
  if (placed.has_value() != value.has_value() || folded.has_value() != value.has_value()) std::abort();
  if (limited && !value) std::abort();
  if (placed) {
    std::size_t lines = 1;
    for (char c : input) lines += c == '\n' ? 1 : 0;
    walk_places(*placed, at, lines);
  }
  if (folded) check_folded(*folded);
  return 0;
}
