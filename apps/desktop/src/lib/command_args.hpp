// The argument object of one call and the bridge's rules for reading it. Every failure names the
// key and the command: "invalid args `KEY` for command `NAME`: CAUSE".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/bridge_message.hpp"
#include "print_core/model/enums.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/result.hpp"

namespace tolv::desktop {

// One key of a command's argument struct and the member that takes its value. Every key is
// required except an optional text, for which absent and null both read as none.
struct ArgField {
  std::string_view key;
  std::variant<std::string*, std::optional<std::string>*, bool*, std::uint16_t*, std::int32_t*,
               std::uint64_t*, std::vector<std::string>*, PrintTicket*, ScanTicket*, ExecutionAdapter*>
      member;
};

class Args {
 public:
  Args(std::string command, CommandArgs args);

  // Reads the keys in the order given; the first that fails ends the reading with its text. A
  // refused message fails at its first key, or at "args" for a command that reads none.
  Status<std::string> read(const std::vector<ArgField>& fields) const;

 private:
  template <class Member>
  Status<std::string> read_required(std::string_view key, Member& out) const;
  Status<std::string> read_optional(std::string_view key, std::optional<std::string>& out) const;

  // The value under `key`: nullptr when absent; a failure for a payload that is no object.
  Result<const json::Value*, std::string> lookup(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrap(std::string_view key, std::string_view cause) const;

  std::string command_;
  json::Value value_;
  bool bytes_ = false;
  std::optional<std::string> refusal_;  // the message could not be read: every key fails with it
};

}  // namespace tolv::desktop
