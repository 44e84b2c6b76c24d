// The scan job against a scripted scanner: creation with its 409 rules, the job URL checks,
// the page loop's retries, caps and deadline, and the job's deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "print_core/escl/scan_job.hpp"
#include "scripted_scanner.hpp"

namespace tolv {
namespace {

using namespace escl_test;

// Runs the scan job on a virtual clock against a scanner that answers from a script, and judges it
// by its outcome and by the requests it sent. The scenario table carries most rules:
// standard_script sets the usual answers, a row's own script replaces some of them, and check
// compares the result and then the request log. The last answer in a scripted list repeats, so a
// list ending in a 404 means 404 from then on. The later tests look at headers, timeouts, content
// types and cleanup notes, and call the limit and job URL helpers directly.
constexpr const char* kBase = "http://10.0.0.5:8080/eSCL";
constexpr const char* kStatus = "/eSCL/ScannerStatus";
constexpr const char* kJobs = "/eSCL/ScanJobs";
constexpr const char* kJob = "/eSCL/ScanJobs/17";
constexpr const char* kNext = "/eSCL/ScanJobs/17/NextDocument";

// The defaults suit most rows: 300 dpi ends the page loop after eight missing pages, and 120 s is
// long enough that retry counts, not the deadline, decide the outcome. Rows that test the
// deadline, the feeder rules or the page cap pass their own values.
ScanTicket adf_ticket(std::uint32_t dpi = 300, std::uint64_t timeout_secs = 120, std::string source = "adf") {
  ScanTicket t;
  t.source = std::move(source);
  t.format = "jpeg";
  t.resolution = dpi;
  t.timeout_secs = timeout_secs;
  return t;
}

// "GET /p" repeated n times in a row shows as "GET /p x n".
std::vector<std::string> compress(const std::vector<std::string>& log) {
  // Only neighbours are merged, so the order of requests stays visible. A log of S, P, N, N, N, D
  // becomes S, P, "N x3", D, while S, P, S keeps both S entries apart.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < log.size();) {
    // Starting j at i makes the inner loop match at least once, so i moves forward on every round
    // and the outer loop ends.
    std::size_t j = i;
    while (j < log.size() && log[j] == log[i]) ++j;
    // A single request gets no count, so the expected logs write a lone request as the bare "GET
    // /path" and not with " x1".
    out.push_back(j - i == 1 ? log[i] : log[i] + " x" + std::to_string(j - i));
    i = j;
  }
  return out;
}

// An empty message selects the success checks, which read pages and partial. Otherwise the fields
// from message down are compared and the page fields are ignored.
struct Expected {
  std::size_t pages = 0;
  bool partial = false;
  std::string message;  // empty: success
  // When left empty on a failure, the detail is not compared.
  std::string detail;
  ErrorKind kind = ErrorKind::RefusedInput;
  // True means the scan failed before the scanner can have started a job, as with a refused
  // connection or a 409. False means a job may exist, as after a 500 or a reset during the POST.
  bool before_effect = false;
  // Compared even when empty: a failure without a code must carry no HTTP status at all.
  std::optional<std::uint16_t> code;
};

// The rows of the table fill these fields by position, so a change in their order has to be made
// in each row too.
struct Scenario {
  std::string name;
  ScanTicket ticket;
  // Runs after standard_script on the same scanner and needs to name only the answers that differ
  // from the usual ones.
  std::function<void(ScriptedScanner&)> script;
  Expected expected;
  // The whole expected request log in compressed form. It also proves what was not sent, for
  // example that no DELETE follows a job that was never created.
  std::vector<std::string> log;
};

// The path of a scan without trouble: idle scanner, job created, job deleted. NextDocument has no
// answer here, so a test that reaches the page loop must script it.
void standard_script(ScriptedScanner& s) {
  s.on("GET", kStatus, {xml(status_xml("Idle"))});
  s.on("POST", kJobs, {created(kJob)});
  s.on("DELETE", kJob, {reply(200)});
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this helper, so
// the log comparison at the end is skipped for that row and the table goes on with the next one.
void check(const Scenario& c, const Result<EsclScanOutcome>& result, const ScriptedScanner& scanner) {
  if (c.expected.message.empty()) {
    ASSERT_TRUE(result) << result.error().message << " / " << result.error().detail;
    EXPECT_EQ(result->pages.size(), c.expected.pages);
    // Pages and content types are parallel lists, so a page without a usable type must still add
    // an entry.
    EXPECT_EQ(result->content_types.size(), result->pages.size());
    EXPECT_EQ(result->partial, c.expected.partial);
  } else {
    ASSERT_FALSE(result) << "pages " << result->pages.size();
    EXPECT_EQ(result.error().message, c.expected.message);
    if (!c.expected.detail.empty()) {
      EXPECT_EQ(result.error().detail, c.expected.detail);
    }
    EXPECT_EQ(result.error().kind, c.expected.kind);
    EXPECT_EQ(result.error().before_effect, c.expected.before_effect);
    EXPECT_EQ(result.error().http_status, c.expected.code);
  }
  // Compared for successes and failures alike, since many rows differ only in how often a request
  // was repeated.
  EXPECT_EQ(compress(scanner.log), c.log);
}

// The short names spell entries as the scanner logs them: method, space, path without host. S, P,
// N and D stand for status read, job creation, next page and deletion.
const std::string kS = std::string("GET ") + kStatus;
const std::string kP = std::string("POST ") + kJobs;
const std::string kN = std::string("GET ") + kNext;
const std::string kD = std::string("DELETE ") + kJob;

// partial marks a scan that kept its pages although the loop was cut short, as opposed to one that
// ended on missing pages.
Expected ok_pages(std::size_t n, bool partial = false) { return Expected{.pages = n, .partial = partial}; }
// Leaves pages and partial at their defaults, which check doesn't read for a failure. The status
// code is given only where an HTTP answer to the job creation caused the failure; errors in the
// page phase carry none, even for an HTTP 500.
Expected failure(std::string message, std::string detail, ErrorKind kind, bool before_effect,
                 std::optional<std::uint16_t> code = std::nullopt) {
  return Expected{.message = std::move(message),
                  .detail = std::move(detail),
                  .kind = kind,
                  .before_effect = before_effect,
                  .code = code};
}

TEST(EsclScanJob, Scenarios) {
  // The trust failure has its own message and comes with before_effect false, unlike a refused
  // connection, which is known to have had no effect.
  const std::string tls =
      "TLS certificate mismatch or trust-store error; halted to prevent insecure downgrade. Check "
      "Diagnostics.";
  // The rows go from the end of the page loop through creation and its 409 rules to the job URL
  // checks, transport errors and caps. Once a job exists, each expected log ends with its DELETE,
  // whether the scan succeeded or failed.
  const std::vector<Scenario> cases = {
      {"two pages then eight 404s at 300 dpi end normally",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // Two pages and eight 404s make the ten requests in the log. After a first page, missing
         // pages are the normal end of a feeder scan, so the result is not partial.
         s.on("GET", kNext, {page("a"), page("b"), reply(404)});
       },
       ok_pages(2),
       {kS, kP, kN + " x10", kD}},
      {"twelve 404s end the job at 600 dpi",
       adf_ticket(600),
       [](ScriptedScanner& s) {
         // At 600 dpi the job waits for twelve missing answers instead of eight: 1 page + 12 = 13
         // requests.
         s.on("GET", kNext, {page("a"), reply(404)});
       },
       ok_pages(1),
       {kS, kP, kN + " x13", kD}},
      {"a 503 resets the missing count",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // Seven 404s stop one short of the limit of eight. The 503 sets the count back to zero,
         // so eight more are needed: 1 + 7 + 1 + 8 = 17 requests. Without the reset the loop would
         // end at 10.
         s.on("GET", kNext,
              {page("a"), reply(404), reply(404), reply(404), reply(404), reply(404), reply(404), reply(404),
               reply(503), reply(404)});
       },
       ok_pages(1),
       {kS, kP, kN + " x17", kD}},
      {"three 404s before the first page",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("GET", kNext, {reply(404)}); },
       failure("Scanner returned no pages (empty feeder or scan did not start).",
               "HTTP 404 x3 before first page", ErrorKind::ScanTransfer, false),
       {kS, kP, kN + " x3", kD}},
      {"410 counts as missing",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("GET", kNext, {reply(410)}); },
       failure("Scanner returned no pages (empty feeder or scan did not start).",
               "HTTP 410 x3 before first page", ErrorKind::ScanTransfer, false),
       {kS, kP, kN + " x3", kD}},
      {"409 then idle leads to a second POST",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // The 409 is followed by a status read, and the Idle answer allows one more POST, which
         // succeeds here. This gives S, P, S, P before the pages.
         s.on("POST", kJobs, {reply(409), created(kJob)});
         // One page and eight 404s: nine requests.
         s.on("GET", kNext, {page("a"), reply(404)});
       },
       ok_pages(1),
       {kS, kP, kS, kP, kN + " x9", kD}},
      {"409 on the second POST is busy even when idle",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {reply(409)}); },
       failure("Scanner is busy (HTTP 409). Wait a moment and try again.", "HTTP 409 busy (state=Idle)",
               ErrorKind::JobCreation, true, 409),
       {kS, kP, kS, kP, kS}},
      {"409 with an empty feeder",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // This status is also what the first read gets, yet the POST still goes out. The empty
         // feeder matters only once the scanner has answered 409.
         s.on("GET", kStatus, {xml(status_xml("Idle", "ScannerAdfEmpty"))});
         // With an adf source the empty feeder explains the 409, so the job fails after one status
         // read and sends no second POST.
         s.on("POST", kJobs, {reply(409)});
       },
       failure("Document feeder is empty. Load paper into the feeder and try again.",
               "HTTP 409 with empty ADF (ScannerAdfEmpty)", ErrorKind::JobCreation, true, 409),
       {kS, kP, kS}},
      {"409 with an empty feeder but a platen source",
       adf_ticket(300, 120, "Platen"),
       [](ScriptedScanner& s) {
         // The same feeder state as in the row before, but a platen scan doesn't use the feeder.
         // The 409 is then handled as plain busy, with a second POST and a last status read that
         // supplies the state in the detail.
         s.on("GET", kStatus, {xml(status_xml("Idle", "ScannerAdfEmpty"))});
         s.on("POST", kJobs, {reply(409)});
       },
       failure("Scanner is busy (HTTP 409). Wait a moment and try again.", "HTTP 409 busy (state=Idle)",
               ErrorKind::JobCreation, true, 409),
       {kS, kP, kS, kP, kS}},
      {"409 with an empty feeder and source auto",
       adf_ticket(300, 120, "auto"),
       [](ScriptedScanner& s) {
         // The source auto does not commit to the feeder, so an empty one is not reported as the
         // cause and the result is the same as for the platen.
         s.on("GET", kStatus, {xml(status_xml("Idle", "ScannerAdfEmpty"))});
         s.on("POST", kJobs, {reply(409)});
       },
       failure("Scanner is busy (HTTP 409). Wait a moment and try again.", "HTTP 409 busy (state=Idle)",
               ErrorKind::JobCreation, true, 409),
       {kS, kP, kS, kP, kS}},
      {"409 while the scanner stays busy gives no second POST",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // The first read sees Idle, so the job starts, and later reads repeat Processing. The
         // wait is bounded: after 15 reads without an Idle the job gives up and reports the last
         // state.
         s.on("GET", kStatus, {xml(status_xml("Idle")), xml(status_xml("Processing"))});
         s.on("POST", kJobs, {reply(409)});
       },
       failure("Scanner is busy (HTTP 409). Wait a moment and try again.", "HTTP 409 busy (state=Processing)",
               ErrorKind::JobCreation, true, 409),
       {kS, kP, kS + " x15"}},
      {"settings declined",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {reply(415)}); },
       failure("Scanner declined scan settings (HTTP 415).", "CreateJob HTTP 415", ErrorKind::JobCreation,
               true, 415),
       {kS, kP}},
      {"server error on creation may have started a job",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {reply(500)}); },
       failure("Scanner returned HTTP 500 starting scan; check device before retrying.", "CreateJob HTTP 500",
               ErrorKind::JobCreation, false, 500),
       {kS, kP}},
      {"a redirect is not followed",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // The status alone decides: a 301 is reported like a 500, and the log shows no request to
         // the given location. Because the scanner's state is unknown, before_effect is false.
         s.on("POST", kJobs, {Answer{.status = 301, .location = "https://10.0.0.5/x"}});
       },
       failure("Scanner returned HTTP 301 starting scan; check device before retrying.", "CreateJob HTTP 301",
               ErrorKind::JobCreation, false, 301),
       {kS, kP}},
      {"201 without Location",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {reply(201)}); },
       failure("Scanner accepted the request without returning a job URL.", "2xx missing Location header",
               ErrorKind::JobCreation, false),
       {kS, kP}},
      {"201 with a blank Location",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {created("  ")}); },
       failure("Scanner accepted the request without returning a job URL.", "2xx missing Location header",
               ErrorKind::JobCreation, false),
       {kS, kP}},
      {"201 with a Location that is not text",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {created("/eSCL/ScanJobs/\x80")}); },
       failure("Scanner accepted the request without returning a job URL.", "2xx missing Location header",
               ErrorKind::JobCreation, false),
       {kS, kP}},
      {"job on another host",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {created("http://10.0.0.6:8080/eSCL/ScanJobs/17")}); },
       failure("Scanner attempted to redirect job to a different host; blocked for safety.",
               "cross-authority location http://10.0.0.6:8080/eSCL/ScanJobs/17", ErrorKind::JobCreation,
               false),
       {kS, kP}},
      {"job with credentials",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // Host and port match the scanner, so the user name and password alone cause the refusal.
         // The detail names the problem without repeating the credentials.
         s.on("POST", kJobs, {created("http://u:p@10.0.0.5:8080/eSCL/ScanJobs/17")});
       },
       failure("Scanner returned a job URL containing credentials; blocked for safety.",
               "Location header contained userinfo", ErrorKind::JobCreation, false),
       {kS, kP}},
      {"absolute job URL with colons",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // The blanks around the URL are trimmed before it is parsed, and the colons in the last
         // segment stay as they are.
         s.on("POST", kJobs, {created(" http://10.0.0.5:8080/eSCL/ScanJobs/urn:uuid:4509a320 ")});
         // The page and deletion paths are both built from the job URL the scanner returned, so
         // this row scripts them anew instead of using the standard ones.
         s.on("GET", "/eSCL/ScanJobs/urn:uuid:4509a320/NextDocument", {page("a"), reply(404)});
         s.on("DELETE", "/eSCL/ScanJobs/urn:uuid:4509a320", {reply(200)});
       },
       ok_pages(1),
       {kS, kP, "GET /eSCL/ScanJobs/urn:uuid:4509a320/NextDocument x9",
        "DELETE /eSCL/ScanJobs/urn:uuid:4509a320"}},
      {"a bare job name replaces the last segment",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // A relative reference is resolved against the ScanJobs URL, which has no trailing slash.
         // "17" therefore replaces ScanJobs and gives /eSCL/17, not /eSCL/ScanJobs/17.
         s.on("POST", kJobs, {created("17")});
         s.on("GET", "/eSCL/17/NextDocument", {page("a"), reply(404)});
         // A 204 serves as well as a 200 for the deletion.
         s.on("DELETE", "/eSCL/17", {reply(204)});
       },
       ok_pages(1),
       {kS, kP, "GET /eSCL/17/NextDocument x9", "DELETE /eSCL/17"}},
      {"trust failure on POST",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {broken("TLS certificate mismatch", true)}); },
       failure(tls, "TLS certificate mismatch", ErrorKind::ConnectOrTls, false),
       {kS, kP}},
      {"connect failure on POST",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {broken("connection refused", false, true)}); },
       failure("Could not connect to scanner.", "connection refused", ErrorKind::ConnectOrTls, true),
       {kS, kP}},
      {"reset during POST",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("POST", kJobs, {broken("connection reset")}); },
       failure("Connection interrupted while starting scan job.", "connection reset", ErrorKind::JobCreation,
               false),
       {kS, kP}},
      {"503 until the deadline",
       adf_ticket(300, 15),
       [](ScriptedScanner& s) { s.on("GET", kNext, {reply(503)}); },
       failure("Timed out waiting for scanner pages.", "overall scan deadline elapsed",
               ErrorKind::ScanTransfer, false),
       {kS, kP, kN + " x14", kD}},
      {"five empty bodies",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("GET", kNext, {page("")}); },
       failure("Scanner returned repeated empty page bodies.", "5 consecutive 0-byte 200 responses",
               ErrorKind::ScanTransfer, false),
       {kS, kP, kN + " x5", kD}},
      {"ten transport errors",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("GET", kNext, {broken("timed out")}); },
       failure("Lost network connection while fetching scanned pages.", "timed out", ErrorKind::ScanTransfer,
               false),
       {kS, kP, kN + " x10", kD}},
      {"ten transport errors after a page",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // One page and ten errors in a row: eleven requests. The same errors without a page fail
         // the scan; here the page is kept and the result is marked partial.
         s.on("GET", kNext, {page("a"), broken("timed out")});
       },
       ok_pages(1, true),
       {kS, kP, kN + " x11", kD}},
      {"other status on NextDocument",
       adf_ticket(),
       [](ScriptedScanner& s) { s.on("GET", kNext, {reply(500)}); },
       failure("Scanner returned HTTP 500 while fetching pages.", "NextDocument HTTP 500",
               ErrorKind::ScanTransfer, false),
       {kS, kP, kN, kD}},
      {"other status after a page",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // An unexpected status ends the loop at once, without retries. With a page in hand that
         // is a partial success, not an error.
         s.on("GET", kNext, {page("a"), reply(401)});
       },
       ok_pages(1, true),
       {kS, kP, kN + " x2", kD}},
      {"a page over 128 MiB",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // One byte over the cap: 134217729 against a limit of 134217728. The page is not fetched
         // again, and the job is still deleted.
         s.on("GET", kNext, {Answer{.status = 200, .body_size = kEsclPageByteCap + 1}});
       },
       failure("Interrupted while downloading scanned page.", "response exceeded 134217728 byte limit",
               ErrorKind::ScanTransfer, false),
       {kS, kP, kN, kD}},
      {"a page over 128 MiB after a page",
       adf_ticket(),
       [](ScriptedScanner& s) {
         // The oversized page is dropped and the first one kept, so the count stays at one and the
         // result is partial.
         s.on("GET", kNext, {page("a"), Answer{.status = 200, .body_size = kEsclPageByteCap + 1}});
       },
       ok_pages(1, true),
       {kS, kP, kN + " x2", kD}},
      {"500 pages stop the loop",
       adf_ticket(1200, 1800),
       [](ScriptedScanner& s) { s.on("GET", kNext, {page("p")}); },
       ok_pages(500, true),
       {kS, kP, kN + " x500", kD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    // Scanner and scan job share one clock, so waits and slow answers move the same time and the
    // deadline rows need no real waiting. Both are new for each row, which keeps logs and time
    // apart.
    ScriptedScanner scanner(clock);
    // Must come before the row's script, because a later answer list for the same method and path
    // replaces the earlier one.
    standard_script(scanner);
    c.script(scanner);
    const auto result = escl_test::run(
        run_escl_scan_with(scanner, clock, kBase, c.ticket, EsclTimings{}, EsclProfile::AirScan));
    check(c, result, scanner);
  }
}

// Runs the same scan under both profiles and looks at each request sent. The first half also fixes
// the timeout of each phase.
TEST(EsclScanJob, RequestsCarryProfileHeadersBodiesAndBounds) {
  VirtualClock clock;
  ScriptedScanner scanner(clock);
  standard_script(scanner);
  scanner.on("GET", kNext, {page("a"), reply(404)});
  const auto result = escl_test::run(
      run_escl_scan_with(scanner, clock, kBase, adf_ticket(), EsclTimings{}, EsclProfile::AirScan));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->job_url, "http://10.0.0.5:8080/eSCL/ScanJobs/17");
  EXPECT_EQ(result->requested_format, "image/jpeg");
  EXPECT_EQ(result->profile, EsclProfile::AirScan);
  EXPECT_FALSE(result->cleanup_note);
  std::vector<std::pair<std::string, std::string>> airscan(kAirScanHeaders.begin(), kAirScanHeaders.end());
  for (const auto& request : scanner.requests) {
    SCOPED_TRACE(request.method + " " + request.url);
    if (request.method == "POST") {
      // The comparison covers order as well as content: the profile's headers come first and
      // Content-Type last.
      auto expected = airscan;
      expected.emplace_back("Content-Type", "text/xml");
      EXPECT_EQ(request.headers, expected);
      EXPECT_TRUE(request.body.starts_with("<?xml"));
      EXPECT_FALSE(request.timeout);  // the client's own
    } else {
      // Reads and deletions carry exactly the profile's headers, with no Content-Type, as they
      // have no body.
      EXPECT_EQ(request.headers, airscan);
    }
  }
  EXPECT_EQ(scanner.requests.front().timeout, 5s);   // status read
  EXPECT_EQ(scanner.requests.back().timeout, 10s);   // deletion
  // Index 2 is the first NextDocument request, after the status read and the POST. 120000 ms -
  // 1500 ms = 118500 ms.
  EXPECT_EQ(scanner.requests[2].timeout, 118500ms);  // page phase 120 s less the first-page delay
  // The scanner is idle from the start, so nothing sleeps before the delay ahead of the first
  // page.
  EXPECT_EQ(clock.sleeps.front(), 1500ms);

  VirtualClock mopria_clock;
  ScriptedScanner mopria(mopria_clock);
  standard_script(mopria);
  mopria.on("GET", kNext, {page("a"), reply(404)});
  ScanTicket pdf = adf_ticket();
  // The Mopria profile passes PDF through. Under AirScan the same ticket would ask for image/jpeg.
  pdf.format = "pdf";
  const auto mopria_result = escl_test::run(
      run_escl_scan_with(mopria, mopria_clock, kBase, pdf, EsclTimings{}, EsclProfile::Mopria));
  ASSERT_TRUE(mopria_result);
  EXPECT_EQ(mopria_result->requested_format, "application/pdf");
  EXPECT_EQ(mopria_result->profile, EsclProfile::Mopria);
  for (const auto& request : mopria.requests) {
    // Content-Type is the only header name allowed here. Requests without headers pass, since the
    // loop then has nothing to check.
    for (const auto& [name, value] : request.headers) EXPECT_EQ(name, "Content-Type") << request.method;
  }
}

// Each page request may wait only for what is left of the page phase, but never for less than one
// second.
TEST(EsclScanJob, NextDocumentTimeoutFollowsThePagePhase) {
  EsclTimings timings;
  // Without a pause between retries, time in the page loop moves only by what the scripted answers
  // take, which makes the sums below exact.
  timings.busy_delay = 0ms;
  VirtualClock clock;
  ScriptedScanner scanner(clock);
  standard_script(scanner);
  Answer slow_busy = reply(503);
  // The phase has 13.5 s left when this request starts, so 12.8 s leave 0.7 s, which is below the
  // one-second floor.
  slow_busy.takes = 12800ms;
  Answer quick_busy = reply(503);
  quick_busy.takes = 100ms;
  // The quick answer repeats until the deadline. It starts with 700, 600 and so on down to 100 ms
  // left, which is seven requests, plus the slow one makes eight.
  scanner.on("GET", kNext, {slow_busy, quick_busy});
  const auto result = escl_test::run(
      run_escl_scan_with(scanner, clock, kBase, adf_ticket(300, 5), timings, EsclProfile::AirScan));
  ASSERT_FALSE(result);
  std::vector<std::chrono::milliseconds> next_timeouts;
  for (const auto& request : scanner.requests) {
    if (request.url.ends_with("/NextDocument")) next_timeouts.push_back(*request.timeout);
  }
  // Stops the test before the indexed reads below if the loop ended too early.
  ASSERT_GE(next_timeouts.size(), 2u);
  EXPECT_EQ(next_timeouts[0], 13500ms);  // 15 s phase (5 s clamped up) less the 1.5 s delay
  EXPECT_EQ(next_timeouts[1], 1000ms);   // 0.7 s left
  EXPECT_EQ(next_timeouts.size(), 8u);   // then every 0.1 s until the deadline
}

// Each way the deletion can end is combined with one set of pages. The scan succeeds in all of
// them, and a failed deletion leaves only a note.
TEST(EsclScanJob, ContentTypesAndCleanupNotes) {
  struct Case {
    Answer deletion;
    // Empty for 200, 404 and 410: a job that is already gone counts as cleaned up.
    std::optional<std::string> note;
  };
  const std::vector<Case> cases = {
      {reply(200), std::nullopt},
      {reply(404), std::nullopt},
      {reply(410), std::nullopt},
      {reply(500), "Non-fatal cleanup HTTP 500"},
      {reply(301), "Non-fatal cleanup HTTP 301"},
      {broken("connection reset by peer"), "Non-fatal cleanup error: connection reset by peer"},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    ScriptedScanner scanner(clock);
    standard_script(scanner);
    // Replaces the 200 that standard_script set for the deletion.
    scanner.on("DELETE", kJob, {c.deletion});
    // Covers a type with parameters, a missing type, one with a control character (0x7f) and one
    // with a tab.
    scanner.on("GET", kNext,
               {page("a", "image/jpeg; name=page1"), page("b", std::nullopt), page("c", "image/\x7fjpeg"),
                page("d", "image/tiff\tx"), reply(404)});
    const auto result = escl_test::run(
        run_escl_scan_with(scanner, clock, kBase, adf_ticket(), EsclTimings{}, EsclProfile::AirScan));
    ASSERT_TRUE(result);
    // Usable types are kept word for word, including parameters and the tab. The missing one and
    // the one with 0x7f become image/jpeg, which is also the format this ticket asks for.
    EXPECT_EQ(result->content_types, (std::vector<std::string>{"image/jpeg; name=page1", "image/jpeg",
                                                               "image/jpeg", "image/tiff\tx"}));
    EXPECT_EQ(result->pages[1], (std::vector<std::uint8_t>{'b'}));
    EXPECT_EQ(result->cleanup_note, c.note);
  }
}

// Refusals of the ticket or the address come before any request.
TEST(EsclScanJob, PreparationFailuresSendNothing) {
  struct Case {
    std::string base;
    ScanTicket ticket;
    std::string message;
    ErrorKind kind;
  };
  // PNG is refused by the ticket check, while 50 dpi in the other row lies below the lower limit
  // of 75.
  ScanTicket png = adf_ticket();
  png.format = "png";
  const std::vector<Case> cases = {
      {kBase, png, "Direct eSCL scanning does not support PNG. Use PDF, JPEG, or TIFF.",
       ErrorKind::RefusedInput},
      {kBase, adf_ticket(50), "Scan resolution must be between 75 and 1200 DPI.", ErrorKind::RefusedInput},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    // No script is set, because no request is expected to reach the scanner.
    ScriptedScanner scanner(clock);
    const auto result = escl_test::run(
        run_escl_scan_with(scanner, clock, c.base, c.ticket, EsclTimings{}, EsclProfile::AirScan));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, c.kind);
    // Nothing was sent, so the caller may treat the failure as having had no effect.
    EXPECT_TRUE(result.error().before_effect);
    EXPECT_TRUE(scanner.log.empty());
  }
  // A bad address still gets its idle wait (which counts the failures) and then fails.
  VirtualClock clock;
  ScriptedScanner scanner(clock);
  // The ticket is valid here, so only the scheme of the address can cause the failure.
  const auto bad = escl_test::run(run_escl_scan_with(scanner, clock, "ftp://10.0.0.5/eSCL", adf_ticket(),
                                                     EsclTimings{}, EsclProfile::AirScan));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "eSCL scanner address must use http:// or https://.");
  EXPECT_EQ(bad.error().kind, ErrorKind::BadAddressOrClient);
  EXPECT_TRUE(scanner.log.empty());
}

// Both limits come from the ticket's timeout, held within a range: 30 to 120 s for the client and
// 15 to 1800 s for the page phase. A timeout of 600 s gives 120 and 600; 5000 s gives 120 and
// 1800; 0 gives the two lower ends.
TEST(EsclScanJob, DerivedLimits) {
  struct Case {
    std::uint64_t secs;
    std::int64_t client;
    std::int64_t phase;
  };
  for (const auto& c : {Case{10, 30, 15}, Case{600, 120, 600}, Case{5000, 120, 1800}, Case{0, 30, 15}}) {
    EXPECT_EQ(escl_client_timeout(adf_ticket(300, c.secs)).count(), c.client) << c.secs;
    EXPECT_EQ(escl_page_phase_length(adf_ticket(300, c.secs)).count(), c.phase) << c.secs;
  }
}

TEST(EsclScanJob, JobLocationChecks) {
  const std::string jobs = "https://10.0.0.7/eSCL/ScanJobs";
  struct Case {
    std::string location;
    std::string result;  // the URL, or the failure message
  };
  // The default port counts as equal and is dropped, so :443 matches a base without a port. Plain
  // http, port 8443 or a host name in place of the address is refused as another host, and port
  // 99999 is invalid because it exceeds 65535.
  const std::vector<Case> cases = {
      {"/eSCL/ScanJobs/17", "https://10.0.0.7/eSCL/ScanJobs/17"},
      {"17", "https://10.0.0.7/eSCL/17"},
      {"https://10.0.0.7:443/eSCL/ScanJobs/a:b", "https://10.0.0.7/eSCL/ScanJobs/a:b"},
      {"//10.0.0.7/x", "https://10.0.0.7/x"},
      {"http://10.0.0.7/eSCL/ScanJobs/1",
       "Scanner attempted to redirect job to a different host; blocked for safety."},
      {"https://10.0.0.7:8443/eSCL/ScanJobs/1",
       "Scanner attempted to redirect job to a different host; blocked for safety."},
      {"https://scanner.local/eSCL/ScanJobs/1",
       "Scanner attempted to redirect job to a different host; blocked for safety."},
      {"https://user@10.0.0.7/eSCL/ScanJobs/1",
       "Scanner returned a job URL containing credentials; blocked for safety."},
      {"https://10.0.0.7:99999/x", "Scanner returned an invalid job URL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto checked = check_job_location(jobs, c.location);
    // One string serves both branches: an accepted URL is compared with it directly, a refusal by
    // its message. A row that is wrongly accepted or refused fails the comparison, as a URL never
    // equals a message.
    if (checked) {
      EXPECT_EQ(*checked, c.result);
    } else {
      EXPECT_EQ(checked.error().message, c.result);
      EXPECT_EQ(checked.error().kind, ErrorKind::JobCreation);
      // The scanner has already accepted the job when its URL is judged, so a refusal can't claim
      // that nothing happened.
      EXPECT_FALSE(checked.error().before_effect);
    }
  }
  // The location is fine here; the error concerns the base URL and has its own message.
  const auto bad_base = check_job_location("not a url", "/x");
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().message, "Invalid scanner endpoint.");
}

}  // namespace
}  // namespace tolv
