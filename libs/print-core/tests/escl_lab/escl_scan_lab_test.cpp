// The eSCL client against the scripted scanner over real HTTP and HTTPS: every outcome of the
// scan job with its message, kind, before_effect and the requests the scanner saw, the
// capability probe, and certificate pinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "escl_fixture.hpp"
#include "print_core/escl/idle_wait.hpp"
#include "print_core/escl/scan_job.hpp"
#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/escl_timings.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_trust.hpp"

namespace escl_lab {
namespace {

using namespace std::chrono_literals;
using tolv::ErrorKind;
using tolv::EsclProfile;

// Expected word for word from both a scan and a capability probe when the certificate no longer
// matches the pin.
constexpr const char* kTls =
    "TLS certificate mismatch or trust-store error; halted to prevent insecure downgrade. Check Diagnostics.";

using tolv_test::lab_trust_store;

using tolv_test::quick_escl_timings;

// The source matters beyond the request itself: after a 409 an empty feeder ends an "adf" scan at
// once, while a "platen" scan tries again.
tolv::ScanTicket ticket(std::string source = "adf", std::uint64_t timeout_secs = 60) {
  tolv::ScanTicket t;
  t.source = std::move(source);
  t.format = "jpeg";
  t.color_mode = "color";
  t.page_size = "a4";
  t.resolution = 300;
  t.timeout_secs = timeout_secs;
  return t;
}

// Consecutive equal lines shown once with " xN".
std::vector<std::string> compress(const std::vector<std::string>& log) {
  // Each pass takes one run of equal lines, from i up to but not including j. {"a", "a", "b"}
  // gives "a x2" and then "b"; only neighbours are merged, so the order of requests stays visible.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < log.size();) {
    std::size_t j = i;
    while (j < log.size() && log[j] == log[i]) ++j;
    out.push_back(j - i == 1 ? log[i] : log[i] + " x" + std::to_string(j - i));
    i = j;
  }
  return out;
}

// The job number 7 is the one in the Location that idle_scanner hands out. A scenario with another
// job path has to spell out its own lines.
const std::string kStatus = "GET /eSCL/ScannerStatus";
const std::string kPost = "POST /eSCL/ScanJobs";
const std::string kNext = "GET /eSCL/ScanJobs/7/NextDocument";
const std::string kDelete = "DELETE /eSCL/ScanJobs/7";

// Describes either outcome. With an empty message the page fields are checked and the error fields
// are ignored; with a message it is the other way round.
struct Expect {
  std::size_t pages = 0;
  bool partial = false;
  std::optional<std::string> cleanup_note;
  std::string message;  // empty: success
  std::string detail;   // checked when not empty
  ErrorKind kind = ErrorKind::RefusedInput;
  bool before_effect = false;
  std::optional<std::uint16_t> code;
};

struct Scenario {
  std::string name;
  // Runs after idle_scanner, so it needs to script only the paths where the scenario differs.
  std::function<void(EsclFixture&)> script;
  tolv::ScanTicket ticket;
  Expect expect;
  // The requests expected, in the form compress gives them. Left empty for a run that ends by its
  // deadline, where the number of polls depends on timing.
  std::vector<std::string> log;
  EsclProfile profile = EsclProfile::AirScan;
};

// Gives a loaded feeder, a job that is accepted and a cleanup that succeeds. NextDocument is left
// out on purpose of the common set, so a scenario that reaches the page loop has to script it.
void idle_scanner(EsclFixture& f) {
  f.on("GET", "/eSCL/ScannerStatus", {xml_reply(read_text(escl_data_dir() / "hp-status-adf-loaded.xml"))});
  f.on("POST", "/eSCL/ScanJobs", {created("/eSCL/ScanJobs/7")});
  f.on("DELETE", "/eSCL/ScanJobs/7", {reply(200)});
}

Expect pages(std::size_t n, bool partial = false, std::optional<std::string> note = std::nullopt) {
  return Expect{.pages = n, .partial = partial, .cleanup_note = std::move(note)};
}
// For before_effect, the rows expect true when creation was turned down with 409 or 400. They
// expect false after a 503, after a 201 with an unusable job URL, and for failures while pages are
// fetched, since a job may exist by then.
Expect failed(std::string message, std::string detail, ErrorKind kind, bool before_effect,
              std::optional<std::uint16_t> code = std::nullopt) {
  return Expect{.message = std::move(message),
                .detail = std::move(detail),
                .kind = kind,
                .before_effect = before_effect,
                .code = code};
}

std::string authority_of(const EsclFixture& f) { return "127.0.0.1:" + std::to_string(f.port()); }

// The NextDocument counts follow from the polling rules. After a page, eight end-of-job replies in
// a row finish the job, so one page gives x9 and two give x10. Before the first page, three 404
// replies are enough to report that there are no pages. Five empty bodies in a row also end the
// scan, and so do ten lost connections.
std::vector<Scenario> scenarios() {
  return {
      {"pages_then_end_of_job",
       [](EsclFixture& f) {
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), page("p2"), reply(404)});
       },
       ticket(),
       pages(2),
       {kStatus, kPost, kNext + " x10", kDelete}},
      {"absolute_job_url",
       [](EsclFixture& f) {
         // The scheme is taken from the fixture's own URL, because each scenario runs once over
         // HTTP and once over HTTPS and an absolute job URL has to match.
         const std::string scheme = f.base_url().substr(0, f.base_url().find(':'));
         f.on("POST", "/eSCL/ScanJobs", {created(scheme + "://" + authority_of(f) + "/eSCL/ScanJobs/7")});
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), reply(404)});
       },
       ticket(),
       pages(1),
       {kStatus, kPost, kNext + " x9", kDelete}},
      {"job_url_with_colons",
       [](EsclFixture& f) {
         // The colons in the last path segment must not be taken for a scheme or a port. The path
         // has to come back unchanged in both the page requests and the DELETE.
         f.on("POST", "/eSCL/ScanJobs", {created("/eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f")});
         // A 410 ends the job in the same way as a 404: one page and eight such replies make the
         // nine requests expected.
         f.on("GET", "/eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f/NextDocument", {page("p1"), reply(410)});
         f.on("DELETE", "/eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f", {reply(204)});
       },
       ticket(),
       pages(1),
       {kStatus, kPost, "GET /eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f/NextDocument x9",
        "DELETE /eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f"}},
      {"job_on_another_host",
       [](EsclFixture& f) {
         // The log ends at the POST: no request goes to the other host, not even a DELETE for the
         // job that was just announced.
         f.on("POST", "/eSCL/ScanJobs", {created("http://10.231.0.9:8080/eSCL/ScanJobs/7")});
       },
       ticket(),
       failed("Scanner attempted to redirect job to a different host; blocked for safety.",
              "cross-authority location http://10.231.0.9:8080/eSCL/ScanJobs/7", ErrorKind::JobCreation,
              false),
       {kStatus, kPost}},
      {"job_url_with_credentials",
       [](EsclFixture& f) {
         // Host and port are the fixture's own, so the comparison of authorities would pass and
         // the userinfo part is what stops the job.
         f.on("POST", "/eSCL/ScanJobs", {created("//admin:secret@" + authority_of(f) + "/eSCL/ScanJobs/7")});
       },
       ticket(),
       failed("Scanner returned a job URL containing credentials; blocked for safety.",
              "Location header contained userinfo", ErrorKind::JobCreation, false),
       {kStatus, kPost}},
      {"busy_then_second_post",
       [](EsclFixture& f) {
         // After a 409 the client reads the status again and, with a loaded feeder and an idle
         // scanner, posts a second time. That is why the log shows the status and the POST twice.
         f.on("POST", "/eSCL/ScanJobs", {reply(409), created("/eSCL/ScanJobs/7")});
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), reply(404)});
       },
       ticket(),
       pages(1),
       {kStatus, kPost, kStatus, kPost, kNext + " x9", kDelete}},
      {"empty_feeder",
       [](EsclFixture& f) {
         // Two facts together end this scan after a single POST: the 409 and a feeder reported
         // empty for a ticket that wants the feeder.
         f.on("GET", "/eSCL/ScannerStatus",
              {xml_reply(read_text(escl_data_dir() / "hp-status-adf-empty.xml"))});
         f.on("POST", "/eSCL/ScanJobs", {reply(409)});
       },
       ticket(),
       failed("Document feeder is empty. Load paper into the feeder and try again.",
              "HTTP 409 with empty ADF (ScannerAdfEmpty)", ErrorKind::JobCreation, true, 409),
       {kStatus, kPost, kStatus}},
      {"still_busy_on_the_platen",
       [](EsclFixture& f) {
         // The same replies as for the empty feeder, but the ticket asks for the platen, so the
         // feeder state does not count. The client posts twice, reads the status after each 409
         // and then reports the scanner as busy.
         f.on("GET", "/eSCL/ScannerStatus",
              {xml_reply(read_text(escl_data_dir() / "hp-status-adf-empty.xml"))});
         f.on("POST", "/eSCL/ScanJobs", {reply(409)});
       },
       ticket("platen"),
       failed("Scanner is busy (HTTP 409). Wait a moment and try again.", "HTTP 409 busy (state=Idle)",
              ErrorKind::JobCreation, true, 409),
       {kStatus, kPost, kStatus, kPost, kStatus}},
      {"unavailable_on_creation",
       [](EsclFixture& f) { f.on("POST", "/eSCL/ScanJobs", {reply(503)}); },
       ticket(),
       failed("Scanner returned HTTP 503 starting scan; check device before retrying.", "CreateJob HTTP 503",
              ErrorKind::JobCreation, false, 503),
       {kStatus, kPost}},
      {"settings_declined",
       [](EsclFixture& f) { f.on("POST", "/eSCL/ScanJobs", {reply(400)}); },
       ticket(),
       failed("Scanner declined scan settings (HTTP 400).", "CreateJob HTTP 400", ErrorKind::JobCreation,
              true, 400),
       {kStatus, kPost}},
      {"busy_pages_then_page",
       [](EsclFixture& f) {
         // Both 503 and 409 mean that the page is not ready yet and use up none of the end-of-job
         // count. Three waits, one page and eight 404 replies add up to the twelve requests
         // expected.
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument",
              {reply(503), reply(503), reply(409), page("p1"), reply(404)});
       },
       ticket(),
       pages(1),
       {kStatus, kPost, kNext + " x12", kDelete}},
      {"no_pages",
       [](EsclFixture& f) { f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {reply(404)}); },
       ticket(),
       failed("Scanner returned no pages (empty feeder or scan did not start).",
              "HTTP 404 x3 before first page", ErrorKind::ScanTransfer, false),
       {kStatus, kPost, kNext + " x3", kDelete}},
      {"empty_page_bodies",
       [](EsclFixture& f) { f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("")}); },
       ticket(),
       failed("Scanner returned repeated empty page bodies.", "5 consecutive 0-byte 200 responses",
              ErrorKind::ScanTransfer, false),
       {kStatus, kPost, kNext + " x5", kDelete}},
      {"oversized_page",
       [](EsclFixture& f) {
         FixtureReply huge = page("");
         // One byte over the cap of 134217728. The server generates the body, so the table does
         // not have to hold a string of that size.
         huge.generated_body_size = tolv::kEsclPageByteCap + 1;
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {huge});
       },
       ticket(),
       failed("Interrupted while downloading scanned page.", "response exceeded 134217728 byte limit",
              ErrorKind::ScanTransfer, false),
       {kStatus, kPost, kNext, kDelete}},
      {"oversized_second_page",
       [](EsclFixture& f) {
         FixtureReply huge = page("");
         huge.generated_body_size = tolv::kEsclPageByteCap + 1;
         // The same failure as for a first page, with a different outcome: one page is already
         // held, so the scan succeeds and is marked partial instead of losing that page.
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), huge});
       },
       ticket(),
       pages(1, true),
       {kStatus, kPost, kNext + " x2", kDelete}},
      {"connection_lost",
       [](EsclFixture& f) {
         FixtureReply drop;
         // As the only reply it repeats, so each retry is dropped as well, until the client gives
         // up after ten attempts. The DELETE still follows.
         drop.drop_connection = true;
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {drop});
       },
       ticket(),
       failed("Lost network connection while fetching scanned pages.", "", ErrorKind::ScanTransfer, false),
       {kStatus, kPost, kNext + " x10", kDelete}},
      {"cleanup_refused",
       [](EsclFixture& f) {
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), reply(404)});
         // A cleanup that fails must not cost the user the pages. The scan succeeds, and the
         // status appears only in the note.
         f.on("DELETE", "/eSCL/ScanJobs/7", {reply(500)});
       },
       ticket(),
       pages(1, false, "Non-fatal cleanup HTTP 500"),
       {kStatus, kPost, kNext + " x9", kDelete}},
      {"deadline_without_pages",
       [](EsclFixture& f) { f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {reply(503)}); },
       ticket("adf", 1),
       failed("Timed out waiting for scanner pages.", "overall scan deadline elapsed",
              ErrorKind::ScanTransfer, false),
       {}},
      {"mopria_profile",
       [](EsclFixture& f) {
         f.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("%PDF-1.4 p1", "application/pdf"), reply(404)});
       },
       [] {
         // The lambda is called on the spot, which allows a changed ticket inside the braced
         // table.
         auto t = ticket();
         t.format = "pdf";
         return t;
       }(),
       pages(1),
       {kStatus, kPost, kNext + " x9", kDelete},
       EsclProfile::Mopria},
  };
}

struct Param {
  Scenario scenario;
  bool tls;
};

// GoogleTest finds this through the namespace of Param, so it has to stay beside the type. It
// names the scenario in failure output in place of a dump of raw bytes.
void PrintTo(const Param& param, std::ostream* os) {
  *os << (param.tls ? "https " : "http ") << param.scenario.name;
}

class EsclScanLab : public ::testing::TestWithParam<Param> {};

// The order matters: the fixture gets its defaults first, then the scenario's replies on top, and
// only then does the scan start. The log is taken once the scan has returned, so it covers the
// cleanup request too.
TEST_P(EsclScanLab, Outcome) {
  TOLV_ENTER_LAB();
  const Scenario& c = GetParam().scenario;
  lab_trust_store();
  EsclFixture::Options options;
  if (GetParam().tls) options.tls = make_self_signed_certificate("127.0.0.1");
  EsclFixture fixture(options);
  idle_scanner(fixture);
  c.script(fixture);

  tolv::Runtime runtime;
  const auto result =
      runtime.block_on(tolv::run_escl_scan(fixture.base_url(), c.ticket, quick_escl_timings(), c.profile));
  const auto log = fixture.log();
  SCOPED_TRACE(::testing::PrintToString(compress(log)));
  // An empty expected message is what marks a success row.
  if (c.expect.message.empty()) {
    ASSERT_TRUE(result) << result.error().message << " / " << result.error().detail;
    EXPECT_EQ(result->pages.size(), c.expect.pages);
    EXPECT_EQ(result->partial, c.expect.partial);
    EXPECT_EQ(result->cleanup_note, c.expect.cleanup_note);
    EXPECT_EQ(result->profile, c.profile);
    // Needs at least one page, so a success row that expects zero pages would not fit this branch.
    const auto& first = result->pages.front();
    const bool mopria = c.profile == EsclProfile::Mopria;
    EXPECT_EQ(std::string(first.begin(), first.end()), mopria ? "%PDF-1.4 p1" : "p1");
    EXPECT_EQ(result->content_types.front(), mopria ? "application/pdf" : "image/jpeg");
    EXPECT_EQ(result->requested_format, mopria ? "application/pdf" : "image/jpeg");
  } else {
    ASSERT_FALSE(result) << "pages " << result->pages.size();
    EXPECT_EQ(result.error().message, c.expect.message);
    // The connection_lost row leaves the detail empty and is therefore checked by message, kind
    // and flags alone.
    if (!c.expect.detail.empty()) {
      EXPECT_EQ(result.error().detail, c.expect.detail);
    }
    EXPECT_EQ(result.error().kind, c.expect.kind);
    EXPECT_EQ(result.error().before_effect, c.expect.before_effect);
    EXPECT_EQ(result.error().http_status, c.expect.code);
  }
  if (!c.log.empty()) {
    EXPECT_EQ(compress(log), c.log);
  } else {
    // Deadline runs: however many busy replies came, the job was deleted last.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kDelete);
  }
  const auto requests = fixture.requests();
  for (const auto& r : requests) {
    const bool airscan_agent = std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
      return h.first == "User-Agent" && h.second.starts_with("AirScanScanner/");
    });
    // Comparing the two flags checks both directions: with the AirScan profile each request must
    // carry the agent, including status reads and the DELETE, and with Mopria none may.
    EXPECT_EQ(airscan_agent, c.profile == EsclProfile::AirScan) << r.method << " " << r.target;
    if (r.method == "POST") {
      // The profile also shows in the job settings: AirScan sends the intent TextAndGraphic,
      // Mopria sends Document.
      EXPECT_NE(r.body.find(c.profile == EsclProfile::AirScan ? "TextAndGraphic" : "<scan:Intent>Document"),
                std::string::npos);
    }
  }
}

std::vector<Param> all_params() {
  std::vector<Param> out;
  for (const bool tls : {false, true}) {
    // The temporary vector lives until the loop ends, so the reference stays valid while each
    // scenario is copied into a Param.
    for (auto& s : scenarios()) out.push_back({s, tls});
  }
  return out;
}

// The names become part of the test names, so scenario names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, EsclScanLab, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<Param>& param_info) {
                           return std::string(param_info.param.tls ? "https_" : "http_") +
                                  param_info.param.scenario.name;
                         });

// The steps build on one store and one port: a probe that leaves no pin, a scan that sets it, then
// a new certificate on the same authority that both a scan and a probe must refuse. Changing their
// order would change what each one proves.
TEST(EsclPinningLab, FirstScanPinsAndASwappedCertificateStopsTheNext) {
  TOLV_ENTER_LAB();
  tolv::TofuStore& store = lab_trust_store();
  EsclFixture fixture({.tls = make_self_signed_certificate("127.0.0.1")});
  idle_scanner(fixture);
  fixture.on("GET", "/eSCL/ScanJobs/7/NextDocument", {page("p1"), reply(404)});
  // The pin is looked up by host and port, so this text has to be formed in the same way as the
  // client forms it.
  const std::string authority = tolv::format_authority("127.0.0.1", fixture.port());
  // Makes sure that the pin found later comes from the scan in this test and was not left in the
  // store beforehand.
  ASSERT_FALSE(store.find_pin(authority));

  tolv::Runtime runtime;
  // A capability probe pins nothing.
  fixture.on("GET", "/eSCL/ScannerCapabilities",
             {xml_reply(read_text(escl_data_dir() / "canon-d570-caps.xml"))});
  // The self-signed certificate is accepted although no pin exists yet; the check below shows that
  // accepting it did not store one.
  const auto caps = runtime.block_on(tolv::fetch_scanner_capabilities(fixture.base_url(), 10s));
  ASSERT_TRUE(caps) << caps.error().message << " / " << caps.error().detail;
  EXPECT_EQ(caps->make_and_model, "CND570");
  EXPECT_FALSE(store.find_pin(authority));

  const auto first = runtime.block_on(
      tolv::run_escl_scan(fixture.base_url(), ticket(), quick_escl_timings(), EsclProfile::AirScan));
  ASSERT_TRUE(first) << first.error().message << " / " << first.error().detail;
  EXPECT_TRUE(store.find_pin(authority));

  // The new certificate carries the same name and the port is unchanged, so a check by name would
  // not notice the swap. Only the comparison with the pin can.
  fixture.set_certificate(make_self_signed_certificate("127.0.0.1"));
  // The count after the first scan is the baseline. If it has not grown after the second one, no
  // HTTP request reached the scanner over the swapped certificate.
  const std::size_t seen = fixture.log().size();
  const auto second = runtime.block_on(
      tolv::run_escl_scan(fixture.base_url(), ticket(), quick_escl_timings(), EsclProfile::AirScan));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kTls);
  EXPECT_EQ(second.error().kind, ErrorKind::ConnectOrTls);
  // False although no request was sent. A true value would let the caller try elsewhere, which is
  // the downgrade that the message says was halted.
  EXPECT_FALSE(second.error().before_effect);
  EXPECT_EQ(fixture.log().size(), seen);  // no request got past the handshake
  // The status read and the POST each ended in the handshake; the fixture's side of it may
  // notice a moment after the client has given up.
  EXPECT_TRUE(fixture.wait_for_handshake_failures(2, 60s)) << fixture.handshake_failures();

  // The probe over the swapped certificate stops as well.
  const auto probe = runtime.block_on(tolv::fetch_scanner_capabilities(fixture.base_url(), 10s));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message, kTls);
  EXPECT_FALSE(probe.error().before_effect);
}

// The three scripted replies are used up in order by the first three probes: a good document, a
// 401 and an oversized body. Adding or moving a probe shifts which reply each one gets.
TEST(EsclCapabilitiesLab, ProbeOutcomes) {
  TOLV_ENTER_LAB();
  tolv::Runtime runtime;
  EsclFixture fixture({});
  // The generated body of 4194305 bytes is one more than the limit of 4194304 named in the error
  // detail below.
  fixture.on("GET", "/eSCL/ScannerCapabilities",
             {xml_reply(read_text(escl_data_dir() / "kyocera-ecosys-m2040dn-caps.xml")), reply(401),
              FixtureReply{.status = 200, .generated_body_size = 4194305}});
  const auto caps = runtime.block_on(tolv::fetch_scanner_capabilities(fixture.base_url(), 10s));
  ASSERT_TRUE(caps) << caps.error().detail;
  // Runs the duplex detection on a stored capabilities file over HTTP, where the unit tests use
  // small made-up documents.
  EXPECT_TRUE(caps->feeder_duplex_supported);
  const auto refused = runtime.block_on(tolv::fetch_scanner_capabilities(fixture.base_url(), 10s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Scanner returned HTTP 401.");
  EXPECT_EQ(refused.error().detail, "GET ScannerCapabilities HTTP 401");
  const auto oversized = runtime.block_on(tolv::fetch_scanner_capabilities(fixture.base_url(), 10s));
  ASSERT_FALSE(oversized);
  // The status was 200 and only the body failed, so the message speaks of reading the
  // capabilities, not of reaching the scanner or of an HTTP status.
  EXPECT_EQ(oversized.error().message, "Could not read scanner capabilities.");
  EXPECT_EQ(oversized.error().detail, "response exceeded 4194304 byte limit");
  // The probe takes no profile, and its requests carry the AirScan agent whatever their outcome.
  for (const auto& r : fixture.requests()) {
    EXPECT_TRUE(std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
      return h.first == "User-Agent" && h.second.starts_with("AirScanScanner/");
    }));
  }
  // Nobody listening: a plain connect failure that lets the caller try elsewhere.
  const auto closed = runtime.block_on(tolv::fetch_scanner_capabilities("http://127.0.0.1:9/eSCL", 3s));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Could not reach scanner over eSCL.");
  // A certificate mismatch has the same kind, so a caller must look at before_effect to tell the
  // two apart: true here, false there.
  EXPECT_EQ(closed.error().kind, ErrorKind::ConnectOrTls);
  EXPECT_TRUE(closed.error().before_effect);
}

}  // namespace
}  // namespace escl_lab
