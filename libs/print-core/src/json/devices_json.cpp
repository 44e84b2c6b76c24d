/*
 * Turns device routes, device summaries, discovery issues and discovery progress into JSON. Each
 * struct has one write template that fixes its keys, and two thin to_json overloads call it, one
 * for ordered_json and one for plain json. Both JSON types therefore share a single key list, and
 * a field added to a template reaches both.
 */
#include "print_core/json/devices_json.hpp"

#include "print_core/json/capabilities_json.hpp"
#include "print_core/json/enums_json.hpp"
#include "print_core/json/object_writer.hpp"

namespace tolv {
namespace {

// Json appears only in the return type, so it cannot be deduced and callers must name it, as in
// write<nlohmann::json>(value). The keys are literals separate from the member names: renaming a
// member leaves the JSON unchanged, while editing a literal changes what readers of the output
// see.
template <class Json>
Json write(const DeviceRoute& v) {
  return json::ObjectWriter<Json>()
      .add("id", v.id)
      .add("kind", v.kind)
      .add("adapter", v.adapter)
      .add("families", v.families)
      .add("uri", v.uri)
      .add("backend_token", v.backend_token)
      .add("display_name", v.display_name)
      .add("make_and_model", v.make_and_model)
      .add("device_uuid", v.device_uuid)
      .add("serial_number", v.serial_number)
      .add("mac_address", v.mac_address)
      .add("host", v.host)
      .add("port", v.port)
      .add("source_label", v.source_label)
      .add("source_uri", v.source_uri)
      .add("proof_type", v.proof_type)
      .add("reachability", v.reachability)
      .add("execution_ready", v.execution_ready)
      .add("priority", v.priority)
      .add("stale_generations", v.stale_generations)
      .add("checked_at", v.checked_at)
      .add("print_caps", v.print_caps)
      .add("scan_caps", v.scan_caps)
      .add("notes", v.notes)
      .take();
}

template <class Json>
Json write(const DeviceSummary& v) {
  // The order of the add calls matters for ordered_json, which keeps insertion order: "id" leads
  // and "routes" ends. Plain json sorts its keys, so with every key present "alerts" leads and
  // "supplies" ends.
  return json::ObjectWriter<Json>()
      .add("id", v.id)
      .add("display_name", v.display_name)
      .add("make_and_model", v.make_and_model)
      .add("device_uuid", v.device_uuid)
      .add("serial_number", v.serial_number)
      .add("mac_address", v.mac_address)
      .add("host", v.host)
      .add("reachability", v.reachability)
      .add("has_printer", v.has_printer)
      .add("has_scanner", v.has_scanner)
      .add("supplies", v.supplies)
      .add("alerts", v.alerts)
      .add("routes", v.routes)
      .take();
}

template <class Json>
Json write(const DiscoveryIssue& v) {
  return json::ObjectWriter<Json>().add("lane", v.lane).add("kind", v.kind).add("summary", v.summary).take();
}

template <class Json>
Json write(const DiscoveryProgress& v) {
  return json::ObjectWriter<Json>()
      .add("run_id", v.run_id)
      .add("phase", v.phase)
      .add("complete", v.complete)
      .add("canceled", v.canceled)
      .add("hosts_scanned", v.hosts_scanned)
      .add("devices", v.devices)
      .add("issues", v.issues)
      .take();
}

}  // namespace

// The library finds to_json by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they convert.
void to_json(nlohmann::ordered_json& out, const DeviceRoute& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const DeviceSummary& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const DiscoveryIssue& value) {
  out = write<nlohmann::ordered_json>(value);
}
void to_json(nlohmann::ordered_json& out, const DiscoveryProgress& value) {
  out = write<nlohmann::ordered_json>(value);
}
// Plain json is a separate instantiation of the library's class template, hence a second set of
// overloads.
void to_json(nlohmann::json& out, const DeviceRoute& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const DeviceSummary& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const DiscoveryIssue& value) { out = write<nlohmann::json>(value); }
void to_json(nlohmann::json& out, const DiscoveryProgress& value) { out = write<nlohmann::json>(value); }

}  // namespace tolv
