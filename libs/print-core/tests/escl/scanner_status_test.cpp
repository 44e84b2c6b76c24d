// The status reader and the busy and empty-feeder tests the scan job decides on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/scanner_status.hpp"
#include "test_files.hpp"

namespace tolv {
namespace {

std::string status_doc(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><scan:ScannerStatus xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm">)" +
         inner + "</scan:ScannerStatus>";
}

// The state is inserted as given, so a case can pass " ABORTED " with its spaces and capitals and
// test the reader's trimming and case handling.
std::string job(const std::string& state) {
  return "<scan:Jobs><scan:JobInfo><pwg:JobUri>/eSCL/ScanJobs/1</pwg:JobUri><pwg:JobState>" + state +
         "</pwg:JobState></scan:JobInfo></scan:Jobs>";
}

// A scanner is busy when its state is known and not Idle, or when a job is still active.
// Completed, canceled and aborted jobs are left out of the job list, so an idle scanner with only
// those is free; an unknown state does not count as busy.
TEST(EsclStatus, ReadsStateFeederAndActiveJobs) {
  struct Case {
    const char* name;
    std::string inner;
    // Holds the scanner state, the feeder state and the states of active jobs, in that order. A
    // state that is absent or blank is expected as "unknown".
    EsclScannerStatus expected;
    bool busy;
  };
  // In the last case the empty JobInfo tag opens and closes at once. The JobState after it
  // therefore lies outside a job and must not make the scanner busy.
  const std::vector<Case> cases = {
      {"idle, no jobs", "<pwg:State>Idle</pwg:State>", {"Idle", "unknown", {}}, false},
      {"processing", "<pwg:State>Processing</pwg:State>", {"Processing", "unknown", {}}, true},
      {"idle with an active job",
       "<pwg:State>Idle</pwg:State>" + job("Processing"),
       {"Idle", "unknown", {"Processing"}},
       true},
      {"idle with a completed job",
       "<pwg:State>Idle</pwg:State>" + job("Completed"),
       {"Idle", "unknown", {}},
       false},
      {"idle with a canceled job",
       "<pwg:State>Idle</pwg:State>" + job("Canceled"),
       {"Idle", "unknown", {}},
       false},
      {"idle with an aborted job",
       "<pwg:State>Idle</pwg:State>" + job(" ABORTED "),
       {"Idle", "unknown", {}},
       false},
      {"no state element",
       "<scan:AdfState>ScannerAdfLoaded</scan:AdfState>",
       {"unknown", "ScannerAdfLoaded", {}},
       false},
      {"white-space state", "<pwg:State>  \r\n </pwg:State>", {"unknown", "unknown", {}}, false},
      {"state inside a job is not the scanner's",
       "<pwg:State>Idle</pwg:State><scan:Jobs><scan:JobInfo><pwg:State>Processing</pwg:State></"
       "scan:JobInfo></scan:Jobs>",
       {"Idle", "unknown", {}},
       false},
      {"job state outside a job is ignored",
       "<pwg:State>Idle</pwg:State><pwg:JobState>Processing</pwg:JobState>",
       {"Idle", "unknown", {}},
       false},
      {"later state replaces earlier, prefix free",
       "<pwg:State>Idle</pwg:State><State> Stopped </State>",
       {"Stopped", "unknown", {}},
       true},
      {"empty-element tags change nothing",
       "<pwg:State>Idle</pwg:State><scan:JobInfo/><pwg:JobState>Processing</pwg:JobState>",
       {"Idle", "unknown", {}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = parse_scanner_status(escl_test::bytes(status_doc(c.inner)));
    ASSERT_TRUE(status) << status.error().detail;
    EXPECT_EQ(*status, c.expected);
    EXPECT_EQ(scanner_status_is_busy(*status), c.busy);
  }
}

// Three spellings mean an empty feeder. An unknown or blank state does not, so a scanner that
// reports nothing about its feeder is not taken to be out of paper.
TEST(EsclStatus, EmptyFeederStates) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ScannerAdfEmpty", true},   {"ScannerAdfNoPaper", true}, {"no_paper", true},
      {"ScannerAdfLoaded", false}, {"unknown", false},          {"", false},
  };
  for (const auto& [adf, empty] : cases) {
    EXPECT_EQ(is_adf_empty_state({"Idle", adf, {}}), empty) << adf;
  }
}

// The first body is cut at 150 characters, which falls inside the root's start tag. The others are
// empty, wrongly nested, or hold bytes that are not UTF-8; the capabilities reader replaces a
// stray Latin-1 byte, while this status document fails as a whole.
TEST(EsclStatus, MalformedDocumentsFail) {
  for (const std::string& body : {status_doc("<pwg:State>Idle</pwg:State>").substr(0, 150), std::string(""),
                                  std::string("<a><b></a>"), std::string("<State>\xFF\xFE</State>")}) {
    SCOPED_TRACE(body);
    const auto status = parse_scanner_status(escl_test::bytes(body));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "Could not read scanner status.");
    EXPECT_FALSE(status.error().detail.empty());
    EXPECT_EQ(status.error().kind, ErrorKind::CapabilityOrPreflight);
    EXPECT_TRUE(status.error().before_effect);
  }
}

// A text with a reference that cannot be resolved is skipped, not taken as written.
TEST(EsclStatus, UnresolvableTextIsSkipped) {
  // A later state normally replaces an earlier one, so Idle survives only because the text with
  // &bogus; is dropped whole. The numeric reference &#65; can be resolved to "A", which gives
  // ScannerAdfEmpty.
  const auto status = parse_scanner_status(
      escl_test::bytes(status_doc("<pwg:State>Idle</pwg:State><pwg:State>Busy &bogus;</pwg:State>"
                                  "<scan:AdfState>Scanner&#65;dfEmpty</scan:AdfState>")));
  ASSERT_TRUE(status) << status.error().detail;
  EXPECT_EQ(status->state, "Idle");
  EXPECT_EQ(status->adf_state, "ScannerAdfEmpty");
}

}  // namespace
}  // namespace tolv
