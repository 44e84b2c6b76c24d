// The window's reading of a page message, checked against the library's DOM reader: the same
// command and arguments whenever the message is within the limits, and a refusal otherwise.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "lib/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  const auto message = tolv::desktop::read_page_message(input);
  if (message.args.bytes) std::abort();
  if (message.args.refusal) return 0;
  // Accepted: the DOM reader (recursive, and quadratic in keys) agrees on small inputs.
  if (size > 64 * 1024) return 0;
  nlohmann::ordered_json reference;
  try {
    reference = nlohmann::ordered_json::parse(input);
  } catch (const std::exception&) {
    std::abort();  // accepted text that is no JSON
  }
  std::string command;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  if (reference.is_object()) {
    if (auto cmd = reference.find("cmd"); cmd != reference.end() && cmd->is_string()) command = *cmd;
    if (auto found = reference.find("args"); found != reference.end() && !found->is_null()) args = *found;
  }
  if (command != message.command || args != message.args.value || args.dump() != message.args.value.dump()) {
    std::abort();
  }
  return 0;
}
