// The bounded idle wait and the capability fetch against a scripted scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/idle_wait.hpp"
#include "print_core/escl/scanner_capabilities.hpp"
#include "scripted_scanner.hpp"

namespace tolv {
namespace {

using namespace escl_test;

// The base URL goes to the code under test, while the scripted scanner is keyed by the path alone,
// so the two paths below must begin with the path of this base.
constexpr const char* kBase = "http://10.0.0.5/eSCL";
constexpr const char* kStatus = "/eSCL/ScannerStatus";
constexpr const char* kCaps = "/eSCL/ScannerCapabilities";

// Reads are one second apart, with no pause before the first. Three failures in a row end the
// wait, which costs two pauses and so 2000 ms. A scanner that stays busy is read 15 times, at 0 to
// 14 seconds, until the 15 second limit. A failed read does not erase the last state seen.
TEST(EsclIdleWait, EndsOnIdleOnLimitOnRepeatedFailureAndOnTrustFailure) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::string base;
    bool idle;
    std::string last_state;
    std::size_t requests;
    std::chrono::milliseconds elapsed;
  };
  // A script with fewer answers than requests repeats its last one, which is how a single
  // "Processing" serves 15 reads. In the reset case two failures, a good read and three more
  // failures make 6 requests and 5 pauses. A trust failure ends the wait on its first occurrence.
  // The bad address fails three times without reaching the scanner, so time passes but no request
  // is logged.
  const std::vector<Case> cases = {
      {"idle at once, no pause", {xml(status_xml("Idle"))}, kBase, true, "Idle", 1, 0ms},
      {"busy, then idle",
       {xml(status_xml("Processing")), xml(status_xml("Idle"))},
       kBase,
       true,
       "Idle",
       2,
       1000ms},
      {"every read 500", {reply(500)}, kBase, false, "", 3, 2000ms},
      {"stays processing until the limit",
       {xml(status_xml("Processing"))},
       kBase,
       false,
       "Processing",
       15,
       15000ms},
      {"a good read resets the failures",
       {reply(500), reply(500), xml(status_xml("Processing")), reply(500), reply(500), reply(503)},
       kBase,
       false,
       "Processing",
       6,
       5000ms},
      {"unreadable documents count", {xml("<ScannerStatus>")}, kBase, false, "", 3, 2000ms},
      {"oversized documents count",
       {Answer{.status = 200, .body_size = 4194305}},
       kBase,
       false,
       "",
       3,
       2000ms},
      {"transport errors count", {broken("reset")}, kBase, false, "", 3, 2000ms},
      {"trust failure ends at once",
       {xml(status_xml("Processing")), broken("TLS certificate mismatch", true)},
       kBase,
       false,
       "Processing",
       2,
       1000ms},
      {"a bad address counts without a request", {}, "ftp://10.0.0.5/eSCL", false, "", 0, 2000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Time moves only on this clock, so the elapsed values are exact and the test does not really
    // wait. A new clock and scanner for each case keep times and logs apart.
    VirtualClock clock;
    ScriptedScanner scanner(clock);
    scanner.on("GET", kStatus, c.answers);
    const auto wait =
        escl_test::run(wait_for_scanner_idle(scanner, clock, c.base, EsclProfile::Mopria, EsclTimings{}));
    EXPECT_EQ(wait.idle, c.idle);
    EXPECT_EQ(wait.last.state, c.last_state);
    EXPECT_EQ(scanner.log.size(), c.requests);
    EXPECT_EQ(clock.elapsed(), c.elapsed);
    for (const auto& request : scanner.requests) {
      EXPECT_EQ(request.timeout, 5s);
      // The limit is 4 MiB, or 4,194,304 bytes; the oversized answer above is one byte longer.
      EXPECT_EQ(request.body_limit, 4194304u);
      EXPECT_TRUE(request.headers.empty());  // Mopria
    }
  }
}

TEST(EsclCapabilityFetch, OutcomesOfTheRequest) {
  const std::string tls =
      "TLS certificate mismatch or trust-store error; halted to prevent insecure downgrade. Check "
      "Diagnostics.";
  const std::string caps =
      "<scan:ScannerCapabilities xmlns:scan=\"urn:s\"><scan:MakeAndModel>Fixture</scan:MakeAndModel>"
      "</scan:ScannerCapabilities>";
  struct Case {
    const char* name;
    Answer answer;
    std::string message;  // empty: success
    std::string detail;
    ErrorKind kind;
    bool before_effect;
  };
  // The two size cases mark the boundary: at exactly the limit the body is read and fails only as
  // XML, while one more byte fails in the reading. A refused connection and a time-out share a
  // message but differ in kind. Only the trust failure is not marked as happening before any
  // effect.
  const std::vector<Case> cases = {
      {"document", xml(caps), "", "", ErrorKind::RefusedInput, true},
      {"exactly the limit is read", Answer{.status = 200, .body_size = 4194304},
       "Scanner returned unreadable capabilities XML.", "", ErrorKind::CapabilityOrPreflight, true},
      {"one byte over", Answer{.status = 200, .body_size = 4194305}, "Could not read scanner capabilities.",
       "response exceeded 4194304 byte limit", ErrorKind::CapabilityOrPreflight, true},
      {"401", reply(401), "Scanner returned HTTP 401.", "GET ScannerCapabilities HTTP 401",
       ErrorKind::CapabilityOrPreflight, true},
      {"trust failure", broken("TLS certificate mismatch", true), tls, "TLS certificate mismatch",
       ErrorKind::ConnectOrTls, false},
      {"refused", broken("connection refused", false, true), "Could not reach scanner over eSCL.",
       "connection refused", ErrorKind::ConnectOrTls, true},
      {"time-out", broken("timed out"), "Could not reach scanner over eSCL.", "timed out",
       ErrorKind::CapabilityOrPreflight, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    ScriptedScanner scanner(clock);
    scanner.on("GET", kCaps, {c.answer});
    const auto result = escl_test::run(fetch_scanner_capabilities_with(scanner, kBase));
    // Exactly one request shows that a failed fetch is not repeated, whatever the cause.
    ASSERT_EQ(scanner.requests.size(), 1u);
    const auto& request = scanner.requests.front();
    EXPECT_EQ(request.url, "http://10.0.0.5/eSCL/ScannerCapabilities");
    // The fetch takes no profile, and its requests carry the full AirScan header set.
    EXPECT_EQ(request.headers.size(), kAirScanHeaders.size());
    if (c.message.empty()) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->make_and_model, "Fixture");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    // An empty detail in a failing row is simply not compared, unlike the message, the kind and
    // the effect flag.
    if (!c.detail.empty()) {
      EXPECT_EQ(result.error().detail, c.detail);
    }
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().before_effect, c.before_effect);
    // Even for the 401 answer the status field stays unset; the code appears only in the message
    // and the detail.
    EXPECT_FALSE(result.error().http_status);
  }
}

}  // namespace
}  // namespace tolv
