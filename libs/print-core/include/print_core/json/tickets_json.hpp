// Strict readers of the `ticket` command argument: a JSON object with exact snake_case keys.
// Errors are the JSON reader's ("missing field `sides`", "invalid type: string \"2\", expected u32").
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "print_core/json/json_error.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/model/scan_ticket.hpp"

namespace tolv {

JsonResult<PrintTicket> print_ticket_from_value(const nlohmann::ordered_json& value);
JsonResult<PrintTicket> print_ticket_from_value(const nlohmann::json& value);

JsonResult<ScanTicket> scan_ticket_from_value(const nlohmann::ordered_json& value);
JsonResult<ScanTicket> scan_ticket_from_value(const nlohmann::json& value);

}  // namespace tolv
