/*
 * Checks that enums are written to JSON as fixed lower-case names and read back only from those
 * names. Values go out through nlohmann conversions; they come in through
 * execution_adapter_from_value, which gives a value or an error text, or through read_value, which
 * reports success and fills an output argument. The adapter cases pass through parse_strict first,
 * and the round trips count through the name tables.
 */
#include "print_core/json/enums_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print_core/json/compact_writer.hpp"
#include "print_core/json/strict_parse.hpp"

namespace tolv {
namespace {

TEST(EnumsJson, WrittenAsTheirJsonNames) {
  nlohmann::ordered_json value = nlohmann::ordered_json::array();
  value.push_back(DeviceKind::Scanner);
  value.push_back(ExecutionAdapter::SnmpTelemetry);
  value.push_back(std::vector<RouteFamily>{RouteFamily::IppEverywhere, RouteFamily::AirPrint});
  value.push_back(Reachability::SavedNotReached);
  value.push_back(AttemptStatus::FailedBeforeEffect);
  EXPECT_EQ(
      json::to_compact_string(value),
      R"(["scanner","snmp_telemetry",["ipp_everywhere","air_print"],"saved_not_reached","failed_before_effect"])");
  EXPECT_EQ(nlohmann::json(ExecutionAdapter::AppSocket), "app_socket");
}

TEST(EnumsJson, AdapterReadOnlyByItsExactName) {
  // A name may also stand as the single key of an object whose value is null: {"ipp":1} fails on
  // its payload, and two keys or none fail on the count. Rows with an empty error check only the
  // refusal.
  const struct {
    std::string_view text;
    std::optional<ExecutionAdapter> adapter;
    std::string error;
  } cases[] = {
      {R"("ipp")", ExecutionAdapter::Ipp, ""},
      {R"("system_scan")", ExecutionAdapter::SystemScan, ""},
      {R"({"app_socket":null})", ExecutionAdapter::AppSocket, ""},
      {R"("IPP")", std::nullopt,
       "unknown variant `IPP`, expected one of `ipp`, `app_socket`, `lpd`, `system_print`, `escl`, "
       "`system_scan`, `apple_ica`, `wsd`, `snmp_telemetry`"},
      {R"("Ipp")", std::nullopt, ""},
      {R"(" ipp")", std::nullopt, ""},
      {R"({"ipp":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {R"({"ipp":null,"lpd":null})", std::nullopt, "invalid type: map, expected map with a single key"},
      {R"({})", std::nullopt, "invalid type: map, expected map with a single key"},
      {"0", std::nullopt, "invalid type: integer `0`, expected enum ExecutionAdapter"},
      {"null", std::nullopt, "invalid type: null, expected enum ExecutionAdapter"},
  };
  for (const auto& c : cases) {
    const auto value = json::parse_strict(c.text);
    // Stops here if the text itself does not parse, so that a refusal below comes from the enum
    // reader and not from the parser.
    ASSERT_TRUE(value) << c.text;
    const auto adapter = execution_adapter_from_value(*value);
    if (c.adapter) {
      ASSERT_TRUE(adapter) << c.text << ": " << adapter.error().text;
      EXPECT_EQ(*adapter, *c.adapter);
    } else {
      ASSERT_FALSE(adapter) << c.text;
      if (!c.error.empty()) {
        EXPECT_EQ(adapter.error().text, c.error);
      }
    }
  }
}

TEST(EnumsJson, KindAndStatusRoundTripEveryVariant) {
  // The cast treats the enumerators as numbered from 0 without gaps, one for each entry of the
  // name table.
  for (std::size_t i = 0; i < kDeviceKindNames.size(); ++i) {
    DeviceKind kind{};
    ASSERT_TRUE(read_value(nlohmann::ordered_json(static_cast<DeviceKind>(i)), kind));
    EXPECT_EQ(kind, static_cast<DeviceKind>(i));
  }
  for (std::size_t i = 0; i < kAttemptStatusNames.size(); ++i) {
    AttemptStatus status{};
    ASSERT_TRUE(read_value(nlohmann::ordered_json(static_cast<AttemptStatus>(i)), status));
    EXPECT_EQ(status, static_cast<AttemptStatus>(i));
  }
  AttemptStatus status{};
  // Names are case-sensitive, so the capital S is enough for a refusal.
  EXPECT_FALSE(read_value(nlohmann::ordered_json("Saved"), status));
}

}  // namespace
}  // namespace tolv
