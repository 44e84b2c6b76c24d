// The window's reading of a page message, checked against the library's DOM reader: the same
// command and arguments whenever the message is within the limits, and a refusal otherwise.
// The arguments are then read as the commands read them, one member of every kind.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "lib/bridge_message.hpp"
#include "lib/command_args.hpp"

namespace {

// Every failure of the argument reader names its key and command.
void read_arguments(const tolv::desktop::PageMessage& message) {
  using namespace tolv::desktop;
  std::string text;
  std::optional<std::string> optional_text;
  bool flag = false;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  std::vector<std::string> texts;
  tolv::PrintTicket print_ticket;
  tolv::ScanTicket scan_ticket;
  tolv::ExecutionAdapter adapter{};
  const std::vector<ArgField> fields = {{"routeId", &optional_text},
                                        {"target", &text},
                                        {"append", &flag},
                                        {"port", &u16},
                                        {"delta", &i32},
                                        {"limit", &u64},
                                        {"seedHosts", &texts},
                                        {"ticket", &print_ticket},
                                        {"scan", &scan_ticket},
                                        {"adapter", &adapter}};
  const Args args(message.command, message.args);
  for (std::size_t first = 0; first < fields.size(); ++first) {
    const auto read =
        args.read(std::vector<ArgField>(fields.begin() + static_cast<std::ptrdiff_t>(first), fields.end()));
    if (!read && !read.error().starts_with("invalid args `")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  const auto message = tolv::desktop::read_page_message(input);
  if (message.args.bytes) std::abort();
  read_arguments(message);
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
