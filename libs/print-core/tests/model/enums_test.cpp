/*
 * Pins down how the model's enums turn into text and back, and how reachability states are ranked
 * and filtered. A value has two spellings, a JSON name and a display name. A lookup that matches
 * nothing gives nullopt instead of a fallback value.
 */
#include "print_core/model/enums.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(Enums, NamesAndDisplayNames) {
  EXPECT_EQ(json_name(ExecutionAdapter::SystemPrint), "system_print");
  EXPECT_EQ(display_name(ExecutionAdapter::SystemPrint), "SystemPrint");
  EXPECT_EQ(display_name(ExecutionAdapter::AppSocket), "AppSocket");
  EXPECT_EQ(display_name(ExecutionAdapter::SnmpTelemetry), "SnmpTelemetry");
  EXPECT_EQ(json_name(RouteFamily::Manual), "manual");
  EXPECT_EQ(json_name(Reachability::Unreachable), "unreachable");
  EXPECT_EQ(json_name(AttemptStatus::Canceled), "canceled");

  EXPECT_EQ(execution_adapter_from_name("apple_ica"), ExecutionAdapter::AppleIca);
  // Lookups are exact: neither a capitalised "Ipp" nor, further down, a trailing space is
  // accepted.
  EXPECT_EQ(execution_adapter_from_name("Ipp"), std::nullopt);
  EXPECT_EQ(device_kind_from_name("scanner"), DeviceKind::Scanner);
  EXPECT_EQ(attempt_status_from_name("partial_saved"), AttemptStatus::PartialSaved);
  EXPECT_EQ(attempt_status_from_name("partial_saved "), std::nullopt);
}

TEST(Enums, PreferenceRankIsNotTheDeclaredOrder) {
  // A lower rank means more preferred. The four strict comparisons chain all five states, so a tie
  // between neighbours fails too.
  EXPECT_LT(preference_rank(Reachability::OnlineNow), preference_rank(Reachability::SavedNotReached));
  EXPECT_LT(preference_rank(Reachability::SavedNotReached), preference_rank(Reachability::ConnectionOnly));
  EXPECT_LT(preference_rank(Reachability::ConnectionOnly), preference_rank(Reachability::Stale));
  EXPECT_LT(preference_rank(Reachability::Stale), preference_rank(Reachability::Unreachable));

  EXPECT_TRUE(eligible_for_automatic_job(Reachability::OnlineNow));
  EXPECT_TRUE(eligible_for_automatic_job(Reachability::ConnectionOnly));
  EXPECT_TRUE(eligible_for_automatic_job(Reachability::SavedNotReached));
  // In rank order, the cut for automatic jobs falls between ConnectionOnly and Stale.
  EXPECT_FALSE(eligible_for_automatic_job(Reachability::Stale));
  EXPECT_FALSE(eligible_for_automatic_job(Reachability::Unreachable));
}

}  // namespace
}  // namespace tolv
