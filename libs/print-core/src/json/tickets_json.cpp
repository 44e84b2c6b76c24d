/*
 * Reads print tickets and scan tickets from JSON values that are already parsed. Each ticket type
 * has one StructReader table, built on first use and kept for later calls, that ties key names to
 * members. The ordered_json overloads do the reading, and the plain json overloads convert their
 * input and pass it on.
 */
#include "print_core/json/tickets_json.hpp"

#include "print_core/json/decode.hpp"

namespace tolv {

JsonResult<PrintTicket> print_ticket_from_value(const nlohmann::ordered_json& value) {
  using T = PrintTicket;
  // Both ticket tables turn on skip_repeated_unknown_keys, which the receipt tables do not.
  // Repeats can really occur in the input: the strict parser's builder keeps every repeated key in
  // an ordered_json unless it is told that the last one wins.
  static const auto reader = json::StructReader<T>("PrintTicket")
                                 .field("file_path", &T::file_path)
                                 .field("copies", &T::copies)
                                 .field("sides", &T::sides)
                                 .field("media", &T::media)
                                 .field("color_mode", &T::color_mode)
                                 .field("orientation", &T::orientation)
                                 .field("media_source", &T::media_source)
                                 .field("media_type", &T::media_type)
                                 .field("print_quality", &T::print_quality)
                                 .field("resolution", &T::resolution)
                                 .field("print_scaling", &T::print_scaling)
                                 .field("output_bin", &T::output_bin)
                                 .field("finishing", &T::finishing)
                                 .field("username", &T::username)
                                 .field("password", &T::password)
                                 .field("job_password", &T::job_password)
                                 .skip_repeated_unknown_keys();
  // No record form is passed, so the reader's default applies, whereas receipts ask for
  // ObjectOrArray by name.
  return reader.read(value);
}

JsonResult<PrintTicket> print_ticket_from_value(const nlohmann::json& value) {
  // The explicit conversion is what selects the other overload; passing value unchanged would make
  // this function call itself without end. It copies the whole ticket. Plain json holds each key
  // once, so no repeats reach the reader by this path.
  return print_ticket_from_value(nlohmann::ordered_json(value));
}

JsonResult<ScanTicket> scan_ticket_from_value(const nlohmann::ordered_json& value) {
  using T = ScanTicket;
  // Of the eleven keys, ocr_searchable_pdf alone is entered through defaulted; the other ten use
  // field. Keep that distinction when adding or moving entries.
  static const auto reader = json::StructReader<T>("ScanTicket")
                                 .field("output_dir", &T::output_dir)
                                 .field("file_name", &T::file_name)
                                 .field("source", &T::source)
                                 .field("resolution", &T::resolution)
                                 .field("format", &T::format)
                                 .field("color_mode", &T::color_mode)
                                 .field("page_size", &T::page_size)
                                 .field("compatibility_mode", &T::compatibility_mode)
                                 .field("compress_pdf", &T::compress_pdf)
                                 .defaulted("ocr_searchable_pdf", &T::ocr_searchable_pdf)
                                 .field("timeout_secs", &T::timeout_secs)
                                 .skip_repeated_unknown_keys();
  return reader.read(value);
}

JsonResult<ScanTicket> scan_ticket_from_value(const nlohmann::json& value) {
  return scan_ticket_from_value(nlohmann::ordered_json(value));
}

}  // namespace tolv
