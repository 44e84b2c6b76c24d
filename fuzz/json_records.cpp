// The strict JSON reader and the record readers on top of it: attempt records, job receipts,
// print and scan tickets.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/json/strict_parse.hpp"
#include "print_core/json/tickets_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::attempt_record_from_json(input);
  (void)tolv::job_receipt_from_json(input);
  if (auto value = tolv::json::parse_strict(input)) {
    (void)tolv::print_ticket_from_value(*value);
    (void)tolv::scan_ticket_from_value(*value);
  }
  return 0;
}
