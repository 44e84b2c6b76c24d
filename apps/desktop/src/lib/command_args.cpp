/*
 * Decodes a call's arguments into the members a command lists. `read` walks the fields and visits
 * each member pointer, which picks the optional or the required path; both find the value through
 * `lookup` and decode it by the member's type. Errors from every step pass through `wrap`, so they
 * name key and command.
 */
#include "lib/command_args.hpp"

#include <type_traits>

#include "print_core/json/decode.hpp"
#include "print_core/json/enums_json.hpp"
#include "print_core/json/tickets_json.hpp"

namespace tolv::desktop {
namespace {

// Fallback for types without their own overload below; a non-template overload wins when both
// match exactly.
template <class T>
JsonStatus decode_member(const json::Value& value, T& out) {
  return json::read_value(value, out);
}

JsonStatus decode_member(const json::Value& value, std::int32_t& out) {
  if (!value.is_number_integer()) return fail(json::invalid_type(value, "i32"));
  // Unsigned values are compared as unsigned: 18446744073709551615 read as int64 would turn into
  // -1 and pass the range check. 2147483648 is refused here, and 1.0 already failed above because
  // it is a float.
  const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 2147483647ULL
                                               : (value.get<std::int64_t>() >= -2147483648LL &&
                                                  value.get<std::int64_t>() <= 2147483647LL);
  if (!fits) return fail(json::invalid_value(value, "i32"));
  out = static_cast<std::int32_t>(value.get<std::int64_t>());
  return ok;
}

// Leaves `out` untouched when decoding failed.
template <class T>
JsonStatus take(JsonResult<T> decoded, T& out) {
  if (!decoded) return fail(std::move(decoded).error());
  out = std::move(*decoded);
  return ok;
}

JsonStatus decode_member(const json::Value& value, PrintTicket& out) {
  return take(print_ticket_from_value(value), out);
}
JsonStatus decode_member(const json::Value& value, ScanTicket& out) {
  return take(scan_ticket_from_value(value), out);
}
JsonStatus decode_member(const json::Value& value, ExecutionAdapter& out) {
  return take(execution_adapter_from_value(value), out);
}

}  // namespace

Args::Args(std::string command, CommandArgs args)
    : command_(std::move(command)),
      value_(std::move(args.value)),
      bytes_(args.bytes),
      refusal_(std::move(args.refusal)) {}

// Only an absent key counts as missing; an explicit null goes to the decoder, which for an i32
// reports a wrong type.
template <class Member>
Status<std::string> Args::read_required(std::string_view key, Member& out) const {
  auto found = lookup(key);
  if (!found) return fail(std::move(found).error());
  if (*found == nullptr) return fail(missing(key));
  if (auto status = decode_member(**found, out); !status) return fail(wrap(key, status.error().text));
  return ok;
}

Status<std::string> Args::read(const std::vector<ArgField>& fields) const {
  // A message the host refused runs no command, also none that reads no arguments: those name
  // the message's member that holds the arguments.
  if (refusal_) return fail(wrap(fields.empty() ? std::string_view("args") : fields.front().key, *refusal_));
  // Members read before a failing field keep their new values, so a caller must not use them after
  // an error. With no fields `lookup` never runs, so the payload's shape goes unchecked.
  for (const auto& field : fields) {
    auto status = std::visit(
        [&](auto* member) -> Status<std::string> {
          if constexpr (std::is_same_v<decltype(member), std::optional<std::string>*>) {
            return read_optional(field.key, *member);
          } else {
            return read_required(field.key, *member);
          }
        },
        field.member);
    if (!status) return status;
  }
  return ok;
}

// The member is cleared once the lookup succeeds, so absent, null or undecodable values leave it
// empty rather than holding an old text.
Status<std::string> Args::read_optional(std::string_view key, std::optional<std::string>& out) const {
  auto found = lookup(key);
  if (!found) return fail(std::move(found).error());
  out.reset();
  if (*found == nullptr || (*found)->is_null()) return ok;
  std::string text;
  if (auto status = json::read_value(**found, text); !status) return fail(wrap(key, status.error().text));
  out = std::move(text);
  return ok;
}

// The returned pointer refers into `value_` and is valid only while this object lives. Success
// with nullptr means absent, which each caller judges for itself.
Result<const json::Value*, std::string> Args::lookup(std::string_view key) const {
  if (bytes_) {
    return fail(wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload"));
  }
  if (refusal_) return fail(wrap(key, *refusal_));
  if (!value_.is_object()) return fail(wrap(key, json::invalid_type(value_, "a map").text));
  const auto found = value_.find(std::string(key));
  if (found == value_.end()) return static_cast<const json::Value*>(nullptr);
  return &*found;
}

// For key `id` of command `x` the text reads: invalid args `id` for command `x`: command x missing
// required key id.
std::string Args::missing(std::string_view key) const {
  return wrap(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::wrap(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause);
}

}  // namespace tolv::desktop
