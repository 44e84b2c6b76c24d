/*
 * Converts ranges, supplies and printer and scanner capabilities to JSON objects. One write
 * template for each struct holds its list of keys, and the to_json overloads at the end, which
 * nlohmann looks up by argument type, call it for ordered_json and for json. Both forms therefore
 * have the same keys, and a new field needs adding in one place.
 */
#include "print_core/json/capabilities_json.hpp"

#include "print_core/json/object_writer.hpp"

namespace tolv {
namespace {

// Json appears just in the return type and cannot be deduced, so callers name it explicitly, as in
// write<nlohmann::json>(value).
template <class Json>
Json write(const IntRange& v) {
  return json::ObjectWriter<Json>().add("min", v.min).add("max", v.max).take();
}

template <class Json>
Json write(const SupplyLevel& v) {
  return json::ObjectWriter<Json>()
      .add("name", v.name)
      .add("color", v.color)
      .add("percent", v.percent)
      .take();
}

// The order of the add calls sets the member order in ordered_json, which starts with
// make_and_model; plain json sorts its keys, so accepting_jobs comes first there. Keys are written
// out as strings, so renaming a C++ member leaves the output alone, while editing a string changes
// it for readers.
template <class Json>
Json write(const PrintCaps& v) {
  return json::ObjectWriter<Json>()
      .add("make_and_model", v.make_and_model)
      .add("state", v.state)
      .add("state_reasons", v.state_reasons)
      .add("accepting_jobs", v.accepting_jobs)
      .add("document_formats_supported", v.document_formats_supported)
      .add("sides_supported", v.sides_supported)
      .add("sides_default", v.sides_default)
      .add("media_supported", v.media_supported)
      .add("media_default", v.media_default)
      .add("media_ready", v.media_ready)
      .add("color_modes_supported", v.color_modes_supported)
      .add("color_mode_default", v.color_mode_default)
      .add("copies_supported", v.copies_supported)
      .add("copies_default", v.copies_default)
      .add("orientations_supported", v.orientations_supported)
      .add("media_sources_supported", v.media_sources_supported)
      .add("media_types_supported", v.media_types_supported)
      .add("print_qualities_supported", v.print_qualities_supported)
      .add("resolutions_supported", v.resolutions_supported)
      .add("print_scalings_supported", v.print_scalings_supported)
      .add("output_bins_supported", v.output_bins_supported)
      .add("finishings_supported", v.finishings_supported)
      .add("job_password_supported", v.job_password_supported)
      .add("job_password_encryption_supported", v.job_password_encryption_supported)
      .add("supplies", v.supplies)
      .add("current", v.current)
      .take();
}

// The two size values are written as they stand, so the key names carry their unit, 300ths.
template <class Json>
Json write(const ScanCaps& v) {
  return json::ObjectWriter<Json>()
      .add("make_and_model", v.make_and_model)
      .add("uuid", v.uuid)
      .add("sources", v.sources)
      .add("feeder_duplex_supported", v.feeder_duplex_supported)
      .add("formats", v.formats)
      .add("color_modes", v.color_modes)
      .add("resolutions", v.resolutions)
      .add("page_sizes", v.page_sizes)
      .add("max_width_300ths", v.max_width_300ths)
      .add("max_height_300ths", v.max_height_300ths)
      .add("current", v.current)
      .take();
}

}  // namespace

// Stays in namespace tolv, outside the anonymous one, so that argument-dependent lookup can find
// it. The assignment replaces whatever out held before.
void to_json(nlohmann::ordered_json& out, const IntRange& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const SupplyLevel& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const PrintCaps& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const ScanCaps& value) {
  out = write<nlohmann::ordered_json>(value);
}
// A second set is needed because json and ordered_json are distinct types, and an overload taking
// a reference to one does not accept the other.
void to_json(nlohmann::json& out, const IntRange& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const SupplyLevel& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const PrintCaps& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const ScanCaps& value) { out = write<nlohmann::json>(value); }

}  // namespace tolv
