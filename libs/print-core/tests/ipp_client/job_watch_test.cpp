#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "scripted_session.hpp"

namespace tolv {
namespace {

using ipp_test::failure;
using ipp_test::reply_with;
using ipp_test::run_sync;
using ipp_test::ScriptedSession;
using std::chrono::milliseconds;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

ipp_test::Answer job_state(int state, ipp_tag_t tag = IPP_TAG_ENUM) {
  return reply_with(0x0000, [=](ipp_t* reply) {
    ippAddInteger(reply, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 5);
    ippAddInteger(reply, IPP_TAG_JOB, tag, "job-state", state);
  });
}

TEST(JobStateText, Values) {
  const auto state_text = [](ipp_attribute_t* attribute) {
    const IppAttribute read = tolv_test::wire_attribute(attribute);
    return job_state_text(&read);
  };
  IppMessage holder(ippNew());
  ipp_t* h = holder.get();
  const std::pair<int, std::string_view> numbers[] = {
      {3, "pending"},
      {4, "pending-held"},
      {5, "processing"},
      {6, "processing-stopped"},
      {7, "canceled"},
      {8, "aborted"},
      {9, "completed"},
      {10, "unknown_final_state"},
      {0, "unknown_final_state"},
  };
  for (auto [value, text] : numbers) {
    EXPECT_EQ(state_text(ippAddInteger(h, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", value)), text) << value;
    EXPECT_EQ(state_text(ippAddInteger(h, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-state", value)), text) << value;
  }
  EXPECT_EQ(state_text(ippAddString(h, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state", nullptr, "completed")),
            "completed");
  EXPECT_EQ(state_text(ippAddRange(h, IPP_TAG_JOB, "job-state", 1, 2)), "unknown_final_state");
  // A 1setOf is no single number: its text form, the first member in decimal.
  const int states[] = {9, 5};
  EXPECT_EQ(state_text(ippAddIntegers(h, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", 2, states)), "9");
  EXPECT_EQ(job_state_text(nullptr), "unknown_final_state");
}

TEST(WatchIppJob, FollowsUntilTheBudgetIsSpent) {
  ScriptedSession session;
  session.exchange_cost = milliseconds(100);
  for (int i = 0; i < 10; ++i) session.script.push_back(job_state(5));
  EXPECT_EQ(run_sync(watch_ipp_job_in(session, "ipps://p/ipp/print", 5)), "processing");
  // 850 ms per round on the fake clock: polls at 0, 0.85, 1.7, 2.55 and 3.4 s.
  EXPECT_EQ(session.sent.size(), 5u);
  EXPECT_THAT(session.pauses, Each(milliseconds(750)));
  const auto& request = session.sent.front();
  EXPECT_EQ(request.operation, kIppGetJobAttributes);
  EXPECT_EQ(request.value(IPP_TAG_OPERATION, "job-id"), "5");
  EXPECT_EQ(request.value(IPP_TAG_OPERATION, "requesting-user-name").has_value(), true);
  EXPECT_FALSE(request.credentials);
  EXPECT_FALSE(request.is_submission);
}

TEST(WatchIppJob, StopsAtATerminalState) {
  // Each final state ends the watch at its first reply: one request and no pause.
  for (const auto& [state, text] :
       {std::pair<int, std::string_view>{9, "completed"}, {8, "aborted"}, {7, "canceled"}}) {
    ScriptedSession session;
    session.script = {job_state(state)};
    EXPECT_EQ(run_sync(watch_ipp_job_in(session, "ipp://p/", 5)), text);
    EXPECT_EQ(session.sent.size(), 1u) << text;
    EXPECT_THAT(session.pauses, IsEmpty()) << text;
  }

  ScriptedSession keyword;
  keyword.script = {job_state(4), reply_with(0x0000, [](ipp_t* r) {
                      ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state", nullptr, "completed");
                    })};
  EXPECT_EQ(run_sync(watch_ipp_job_in(keyword, "ipp://p/", 5)), "completed");
  EXPECT_EQ(keyword.sent.size(), 2u);
}

TEST(WatchIppJob, KeepsOrDropsTheLastState) {
  // Error replies without job attributes leave the state as it was.
  ScriptedSession errors;
  for (int i = 0; i < 6; ++i) errors.script.push_back(reply_with(0x0406));
  EXPECT_EQ(run_sync(watch_ipp_job_in(errors, "ipp://p/", 5)), "unknown_final_state");

  ScriptedSession kept;
  kept.script = {job_state(5)};
  for (int i = 0; i < 5; ++i) {
    kept.script.push_back(failure(error_record_new(ErrorKind::CapabilityOrPreflight, "x", "timed out")));
  }
  EXPECT_EQ(run_sync(watch_ipp_job_in(kept, "ipp://p/", 5)), "processing");

  // A job group without job-state after "processing" falls back.
  ScriptedSession dropped;
  dropped.script = {job_state(5)};
  for (int i = 0; i < 5; ++i) {
    dropped.script.push_back(
        reply_with(0x0000, [](ipp_t* r) { ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 5); }));
  }
  EXPECT_EQ(run_sync(watch_ipp_job_in(dropped, "ipp://p/", 5)), "unknown_final_state");

  ScriptedSession odd;
  odd.script = {job_state(10)};
  for (int i = 0; i < 5; ++i) odd.script.push_back(job_state(10));
  EXPECT_EQ(run_sync(watch_ipp_job_in(odd, "ipp://p/", 5)), "unknown_final_state");
}

TEST(CancelIppJob, SuccessAndRefusal) {
  ScriptedSession session;
  session.script = {reply_with(0x0000)};
  auto cancelled = run_sync(cancel_ipp_job_in(session, "ipps://p/ipp/print", std::string("jane"),
                                              IppCredentials{"jane", "pw"}, 17));
  EXPECT_TRUE(cancelled.has_value());
  ASSERT_EQ(session.sent.size(), 1u);
  EXPECT_EQ(session.sent[0].operation, kIppCancelJob);
  EXPECT_THAT(tolv_test::seen_names(session.sent[0].attributes),
              ElementsAre("1:attributes-charset", "1:attributes-natural-language", "1:printer-uri",
                          "1:job-id", "1:requesting-user-name"));
  EXPECT_EQ(session.sent[0].credentials->password, "pw");

  ScriptedSession refused;
  refused.script = {reply_with(0x0406)};
  auto result = run_sync(cancel_ipp_job_in(refused, "ipp://p/", std::nullopt, std::nullopt, 17));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Printer could not cancel job #17 (ClientErrorNotFound).");
  EXPECT_EQ(result.error().detail, "Cancel-Job status=ClientErrorNotFound");
  EXPECT_EQ(result.error().kind, ErrorKind::Submission);
  EXPECT_TRUE(result.error().before_effect);

  ScriptedSession unreachable;
  const ErrorRecord gone =
      error_record_new(ErrorKind::ConnectOrTls, "Could not reach printer over IPP.", "refused");
  unreachable.script = {failure(gone)};
  auto passed_on = run_sync(cancel_ipp_job_in(unreachable, "ipp://p/", std::nullopt, std::nullopt, 17));
  ASSERT_FALSE(passed_on.has_value());
  EXPECT_EQ(passed_on.error(), gone);
}

}  // namespace
}  // namespace tolv
