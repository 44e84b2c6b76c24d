/*
 * Writes attempt records and job receipts as JSON text or values, and reads them back. The write
 * templates list the keys for output, and the two StructReader tables pair the same keys with
 * member pointers for input. Text passes through the strict parser first and then the table, so
 * syntax faults are reported before any field is looked at. A key added to a template needs its
 * counterpart in the matching table to survive a round trip.
 */
#include "print_core/json/receipts_json.hpp"

#include "print_core/json/compact_writer.hpp"
#include "print_core/json/decode.hpp"
#include "print_core/json/enums_json.hpp"
#include "print_core/json/object_writer.hpp"
#include "print_core/json/strict_parse.hpp"

namespace tolv {
namespace {

// The ten keys and their order match those in attempt_reader.
template <class Json>
Json write(const AttemptRecord& v) {
  return json::ObjectWriter<Json>()
      .add("route_id", v.route_id)
      .add("route_label", v.route_label)
      .add("adapter", v.adapter)
      .add("status", v.status)
      .add("detail", v.detail)
      .add("job_id", v.job_id)
      .add("bytes_transferred", v.bytes_transferred)
      .add("pages_captured", v.pages_captured)
      .add("started_at", v.started_at)
      .add("finished_at", v.finished_at)
      .take();
}

// The twelve keys and their order match those in receipt_reader.
template <class Json>
Json write(const JobReceipt& v) {
  return json::ObjectWriter<Json>()
      .add("id", v.id)
      .add("kind", v.kind)
      .add("device_name", v.device_name)
      .add("device_id", v.device_id)
      .add("outcome", v.outcome)
      .add("summary", v.summary)
      .add("output_paths", v.output_paths)
      .add("page_count", v.page_count)
      .add("attempts", v.attempts)
      .add("support_ref", v.support_ref)
      .add("created_at", v.created_at)
      .add("metadata", v.metadata)
      .take();
}

const json::StructReader<AttemptRecord>& attempt_reader() {
  using T = AttemptRecord;
  // A function-local static is built once, on the first call, and that initialisation is
  // thread-safe. It lives until the program exits, so returning a reference to it is valid and
  // later reads skip the setup.
  static const auto reader = json::StructReader<T>("AttemptRecord")
                                 .field("route_id", &T::route_id)
                                 .field("route_label", &T::route_label)
                                 .field("adapter", &T::adapter)
                                 .field("status", &T::status)
                                 .field("detail", &T::detail)
                                 .field("job_id", &T::job_id)
                                 .field("bytes_transferred", &T::bytes_transferred)
                                 .field("pages_captured", &T::pages_captured)
                                 .field("started_at", &T::started_at)
                                 .field("finished_at", &T::finished_at);
  return reader;
}

const json::StructReader<JobReceipt>& receipt_reader() {
  using T = JobReceipt;
  static const auto reader = json::StructReader<T>("JobReceipt")
                                 .field("id", &T::id)
                                 .field("kind", &T::kind)
                                 .field("device_name", &T::device_name)
                                 .field("device_id", &T::device_id)
                                 .field("outcome", &T::outcome)
                                 .field("summary", &T::summary)
                                 .field("output_paths", &T::output_paths)
                                 .field("page_count", &T::page_count)
                                 .field("attempts", &T::attempts)
                                 .field("support_ref", &T::support_ref)
                                 .field("created_at", &T::created_at)
                                 .field("metadata", &T::metadata);
  return reader;
}

// Record is deduced from the reader, so choosing the table also chooses the result type. Two
// stages can fail, and both errors come back in the same result type.
template <class Record>
JsonResult<Record> read_text(std::string_view text, const json::StructReader<Record>& reader) {
  auto value = json::parse_strict(text);
  if (!value) {
    return fail(std::move(value).error());
  }
  return reader.read(*value, json::RecordForm::ObjectOrArray);
}

}  // namespace

// Text is made from ordered_json so that the keys come out in the order of the write template,
// beginning with "route_id".
void attempt_record_to_writer(const AttemptRecord& record, std::string& out) {
  json::append_compact(out, write<nlohmann::ordered_json>(record));
}

void job_receipt_to_writer(const JobReceipt& receipt, std::string& out) {
  json::append_compact(out, write<nlohmann::ordered_json>(receipt));
}

// These values are plain json, whose keys are sorted by name, so an attempt begins with "adapter"
// here. Code that needs the template's order has to use the writer functions or ordered_json
// instead.
nlohmann::json attempt_record_to_value(const AttemptRecord& record) { return write<nlohmann::json>(record); }
nlohmann::json job_receipt_to_value(const JobReceipt& receipt) { return write<nlohmann::json>(receipt); }

JsonResult<AttemptRecord> attempt_record_from_json(std::string_view text) {
  return read_text(text, attempt_reader());
}

JsonResult<JobReceipt> job_receipt_from_json(std::string_view text) {
  return read_text(text, receipt_reader());
}

void to_json(nlohmann::ordered_json& out, const AttemptRecord& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const JobReceipt& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::json& out, const AttemptRecord& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const JobReceipt& value) { out = write<nlohmann::json>(value); }

// Reads a record from a value that is already parsed, using the same table and record form as
// attempt_record_from_json, so both entry points accept the same shapes.
JsonStatus read_value(const nlohmann::ordered_json& value, AttemptRecord& out) {
  auto record = attempt_reader().read(value, json::RecordForm::ObjectOrArray);
  if (!record) {
    return fail(std::move(record).error());
  }
  // The record is completed in a local first and moved out only on success, so a failed read never
  // leaves out half filled.
  out = std::move(*record);
  return ok;
}

}  // namespace tolv
