/*
 * Pins the exact JSON text of capability, route, device and discovery records, and the order in
 * which routes are preferred. The JSON tests fill a record, or take the sample from lan_route,
 * turn it into a JSON tree and compare its compact text or its keys. An ordered tree shows the
 * order in which the conversion adds fields; a sorted tree shows the same members by name.
 * Renaming, moving or dropping a field breaks the expected strings.
 */
#include "print_core/json/devices_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print_core/json/capabilities_json.hpp"
#include "print_core/json/compact_writer.hpp"

namespace tolv {
namespace {

// Goes through ordered_json because it keeps insertion order; a plain nlohmann::json would sort
// the keys and hide a field that moved.
template <class Record>
std::string written(const Record& record) {
  return json::to_compact_string(nlohmann::ordered_json(record));
}

template <class Json>
std::vector<std::string> keys_of(const Json& value) {
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) {
    keys.push_back(key);
  }
  return keys;
}

// Leaves port, the capability records and several texts unset, so that their nulls show up in the
// expected JSON.
DeviceRoute lan_route() {
  DeviceRoute route;
  route.id = "r1";
  route.kind = DeviceKind::Printer;
  route.adapter = ExecutionAdapter::Ipp;
  route.families = {RouteFamily::AirPrint, RouteFamily::IppEverywhere};
  route.uri = "ipp://192.168.1.20/ipp/print";
  route.display_name = "Office \xc3\x89tage";
  route.host = "192.168.1.20";
  route.source_label = "LAN Scan";
  route.proof_type = "IPP Get-Printer-Attributes";
  route.reachability = Reachability::OnlineNow;
  route.execution_ready = true;
  route.priority = 10;
  route.checked_at = "2026-01-02T03:04:05+00:00";
  route.notes = {"line\nbreak"};
  return route;
}

TEST(CapabilitiesJson, EveryKeyInFieldOrderWithNulls) {
  // An unset optional is written as null, an empty list as [] and an empty text as ""; no key is
  // left out, so a reader can count on the full set.
  EXPECT_EQ(
      written(PrintCaps{}),
      R"({"make_and_model":null,"state":"","state_reasons":[],"accepting_jobs":false,)"
      R"("document_formats_supported":[],"sides_supported":[],"sides_default":null,"media_supported":[],)"
      R"("media_default":null,"media_ready":[],"color_modes_supported":[],"color_mode_default":null,)"
      R"("copies_supported":null,"copies_default":null,"orientations_supported":[],)"
      R"("media_sources_supported":[],"media_types_supported":[],"print_qualities_supported":[],)"
      R"("resolutions_supported":[],"print_scalings_supported":[],"output_bins_supported":[],)"
      R"("finishings_supported":[],"job_password_supported":false,"job_password_encryption_supported":[],)"
      R"("supplies":[],"current":false})");
  EXPECT_EQ(
      written(ScanCaps{}),
      R"({"make_and_model":null,"uuid":null,"sources":[],"feeder_duplex_supported":false,"formats":[],)"
      R"("color_modes":[],"resolutions":[],"page_sizes":[],"max_width_300ths":null,"max_height_300ths":null,)"
      R"("current":false})");
}

TEST(CapabilitiesJson, NestedRecordsAndNumbers) {
  PrintCaps caps;
  caps.state = "idle";
  // The upper bound is 2^32 - 1, the largest 32-bit unsigned value; it must come out as 4294967295
  // and not wrap to a negative number.
  caps.copies_supported = IntRange{1, 4294967295U};
  caps.copies_default = 1;
  caps.orientations_supported = {3, 4};
  caps.supplies = {SupplyLevel{"Black Toner", "#000000", 80},
                   SupplyLevel{"Drum", std::nullopt, std::nullopt}};
  caps.current = true;
  const auto value = nlohmann::ordered_json(caps);
  EXPECT_EQ(json::to_compact_string(value["copies_supported"]), R"({"min":1,"max":4294967295})");
  EXPECT_EQ(
      json::to_compact_string(value["supplies"]),
      R"([{"name":"Black Toner","color":"#000000","percent":80},{"name":"Drum","color":null,"percent":null}])");
  EXPECT_EQ(json::to_compact_string(value["orientations_supported"]), "[3,4]");
  EXPECT_EQ(value["current"], true);

  ScanCaps scan;
  scan.resolutions = {75, 300, 1200};
  scan.max_width_300ths = 2550;
  EXPECT_EQ(json::to_compact_string(nlohmann::ordered_json(scan)["resolutions"]), "[75,300,1200]");
  EXPECT_EQ(nlohmann::ordered_json(scan)["max_width_300ths"], 2550);
}

TEST(DevicesJson, RouteWrittenInFieldOrder) {
  // Raw literals cannot hold byte escapes, so the two UTF-8 bytes of the accented letter stand in
  // an ordinary literal between them. They are expected unescaped, while the line break in notes
  // is expected as a backslash and an n.
  EXPECT_EQ(
      written(lan_route()),
      R"({"id":"r1","kind":"printer","adapter":"ipp","families":["air_print","ipp_everywhere"],)"
      R"("uri":"ipp://192.168.1.20/ipp/print","backend_token":null,"display_name":"Office )"
      "\xc3\x89"
      R"(tage","make_and_model":null,"device_uuid":null,"serial_number":null,"mac_address":null,)"
      R"("host":"192.168.1.20","port":null,"source_label":"LAN Scan","source_uri":null,)"
      R"("proof_type":"IPP Get-Printer-Attributes","reachability":"online_now","execution_ready":true,)"
      R"("priority":10,"stale_generations":0,"checked_at":"2026-01-02T03:04:05+00:00","print_caps":null,)"
      R"("scan_caps":null,"notes":["line\nbreak"]})");

  auto route = lan_route();
  route.port = 631;
  // An optional that holds a default record is written as an object, not as null: presence
  // decides, not content.
  route.print_caps = PrintCaps{};
  const auto value = nlohmann::ordered_json(route);
  EXPECT_EQ(value["port"], 631);
  EXPECT_TRUE(value["print_caps"].is_object());
  EXPECT_TRUE(value["scan_caps"].is_null());
}

TEST(DevicesJson, SummaryAndProgress) {
  DeviceSummary device;
  device.id = "d1";
  device.display_name = "Office";
  device.reachability = Reachability::SavedNotReached;
  device.has_printer = true;
  device.routes = {lan_route()};
  EXPECT_EQ(keys_of(nlohmann::ordered_json(device)),
            (std::vector<std::string>{"id", "display_name", "make_and_model", "device_uuid", "serial_number",
                                      "mac_address", "host", "reachability", "has_printer", "has_scanner",
                                      "supplies", "alerts", "routes"}));

  DiscoveryProgress progress;
  progress.run_id = 7;
  progress.phase = "Probing hosts.";
  progress.devices = {device};
  progress.issues = {
      DiscoveryIssue{"mdns", "unavailable", "Bonjour/mDNS browser could not start on this host."}};
  const auto text = written(progress);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(
      text.rfind(R"({"run_id":7,"phase":"Probing hosts.","complete":false,"canceled":false,)"
                 R"("hosts_scanned":0,"devices":[{"id":"d1","display_name":"Office","make_and_model":null,)",
                 0),
      0U)
      << text;
  EXPECT_NE(text.find(R"("supplies":[],"alerts":[],"routes":[{"id":"r1",)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(
      R"("issues":[{"lane":"mdns","kind":"unavailable","summary":"Bonjour/mDNS browser could not start on this host."}]})"));
}

TEST(DevicesJson, SortedTreeListsKeysByName) {
  // Built with parentheses, since braces could wrap the record in a one-element array. The sorted
  // tree puts kind before lane, although the record is filled lane first.
  const nlohmann::json value(DiscoveryIssue{"wsd", "timeout", "s"});
  EXPECT_EQ(json::to_compact_string(value), R"({"kind":"timeout","lane":"wsd","summary":"s"})");
  const nlohmann::json route(lan_route());
  EXPECT_EQ(keys_of(route).front(), "adapter");
  EXPECT_EQ(keys_of(route).back(), "uri");
}

TEST(DeviceRoute, PreferenceByRankThenPriority) {
  // Reachability is compared before priority: the saved route wins with 90 against 1. When
  // reachability is equal the lower number wins, as 5 does against 6 below.
  auto saved = lan_route();
  saved.reachability = Reachability::SavedNotReached;
  saved.priority = 90;
  auto port_only = lan_route();
  port_only.reachability = Reachability::ConnectionOnly;
  port_only.priority = 1;
  EXPECT_TRUE(route_preferred(saved, port_only));
  EXPECT_FALSE(route_preferred(port_only, saved));

  auto low = lan_route();
  low.priority = 5;
  auto high = lan_route();
  high.priority = 6;
  EXPECT_TRUE(route_preferred(low, high));
  EXPECT_FALSE(route_preferred(high, low));
  // A route is not preferred to itself, which a sort needs from its comparison.
  EXPECT_FALSE(route_preferred(low, low));
}

}  // namespace
}  // namespace tolv
