// JSON forms of attempts and receipts. The writer form (field order, compact, one line) is
// the receipt-log line and the form of command results; the value form is a sorted-key tree
// for documents assembled as a whole. The readers are strict: exact keys, unknown keys
// skipped, a repeated field refused, an object or an array of all fields in field order.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "print_core/json/json_error.hpp"
#include "print_core/model/job_receipt.hpp"

namespace tolv {

void attempt_record_to_writer(const AttemptRecord& record, std::string& out);
void job_receipt_to_writer(const JobReceipt& receipt, std::string& out);

nlohmann::json attempt_record_to_value(const AttemptRecord& record);
nlohmann::json job_receipt_to_value(const JobReceipt& receipt);

JsonResult<AttemptRecord> attempt_record_from_json(std::string_view text);
JsonResult<JobReceipt> job_receipt_from_json(std::string_view text);

// For embedding in larger documents (progress events, command results).
void to_json(nlohmann::ordered_json& out, const AttemptRecord& value);
void to_json(nlohmann::ordered_json& out, const JobReceipt& value);
void to_json(nlohmann::json& out, const AttemptRecord& value);
void to_json(nlohmann::json& out, const JobReceipt& value);

// Reader for the decode helpers (print_core/json/decode.hpp).
JsonStatus read_value(const nlohmann::ordered_json& value, AttemptRecord& out);

}  // namespace tolv
