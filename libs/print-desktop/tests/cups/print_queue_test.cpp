/*
 * Checks how saved print queues are listed, how a document is submitted and how a job is
 * cancelled, all by way of the lpstat, lp and cancel commands. The parsers get literal text; the
 * rest runs against small shell scripts that take the place of those commands and write their
 * arguments to files under $FAKE_DIR, which the tests read back. A submission validates its input,
 * runs lp and then looks for a request id in the output. Its errors carry before_effect, which
 * tells a caller whether a job may already exist.
 */
#include "print_desktop/cups/print_queue.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "print_core/util/time.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

TEST(LpstatDevices, QueueLineBecomesASavedSystemRoute) {
  // The queue name feeds three fields in different forms: the id and uri add a prefix,
  // backend_token keeps it exactly, and display_name turns underscores into spaces.
  const auto routes = parse_lpstat_devices("device for Office_Laser: ipp://10.0.0.7:631/ipp/print\n");
  ASSERT_EQ(routes.size(), 1u);
  const DeviceRoute& r = routes[0];
  EXPECT_EQ(r.id, "system://print/Office_Laser");
  EXPECT_EQ(r.uri, "system://print/Office_Laser");
  EXPECT_EQ(r.kind, DeviceKind::Printer);
  EXPECT_EQ(r.adapter, ExecutionAdapter::SystemPrint);
  EXPECT_EQ(r.families, std::vector<RouteFamily>{RouteFamily::System});
  EXPECT_EQ(r.backend_token, "Office_Laser");
  EXPECT_EQ(r.display_name, "Office Laser");
  EXPECT_EQ(r.host, "10.0.0.7");
  // The port 631 is not copied into its own field, although the host is; it remains readable in
  // source_uri.
  EXPECT_EQ(r.port, std::nullopt);
  EXPECT_EQ(r.make_and_model, std::nullopt);
  EXPECT_EQ(r.device_uuid, std::nullopt);
  EXPECT_EQ(r.source_label, "Saved OS Print Queue");
  EXPECT_EQ(r.source_uri, "ipp://10.0.0.7:631/ipp/print");
  EXPECT_EQ(r.proof_type, "OS queue enumeration (lpstat)");
  // The listing shows only that the queue is saved, not that the printer answers. The route is
  // still execution_ready, because jobs are handed to the system queue and not to the device.
  EXPECT_EQ(r.reachability, Reachability::SavedNotReached);
  EXPECT_TRUE(r.execution_ready);
  EXPECT_EQ(r.priority, 58);
  EXPECT_EQ(r.stale_generations, 0);
  // The time comes from the clock, so only its format can be checked.
  EXPECT_TRUE(parse_rfc3339(r.checked_at).has_value());
  EXPECT_EQ(r.notes, std::vector<std::string>{"Saved printer route on this computer."});
}

TEST(LpstatDevices, DeviceUriDecidesFamiliesHostAndUuid) {
  struct Case {
    const char* line;
    std::vector<RouteFamily> families;
    std::optional<std::string> host;
    std::optional<std::string> source_uri;
    std::optional<std::string> uuid;
  };
  const Case cases[] = {
      {"device for Share: smb://server/printer",
       {RouteFamily::System, RouteFamily::Smb},
       std::nullopt,
       "smb://server/printer",
       std::nullopt},
      {"device for W: WSD://dev/x",
       {RouteFamily::System, RouteFamily::Wsd},
       std::nullopt,
       "WSD://dev/x",
       std::nullopt},
      {"device for Sec: ipps://alice:pw@printer.lan/ipp",
       {RouteFamily::System},
       std::nullopt,
       "ipps://printer.lan/ipp",
       std::nullopt},
      {"device for L: lpd://Printer.LAN/queue",
       {RouteFamily::System},
       "Printer.LAN",
       "lpd://Printer.LAN/queue",
       std::nullopt},
      {"device for S: socket://[fd00::5]:9100",
       {RouteFamily::System},
       "[fd00::5]",
       "socket://[fd00::5]:9100",
       std::nullopt},
      {"device for U: usb://HP/LaserJet?serial=1",
       {RouteFamily::System},
       std::nullopt,
       "usb://HP/LaserJet?serial=1",
       std::nullopt},
      {"device for D: dnssd://HP%20Laser._ipp._tcp.local/?uuid=AB8F2D3E-0000-1000-8000-001122334455",
       {RouteFamily::System},
       std::nullopt,
       "dnssd://HP%20Laser._ipp._tcp.local/?uuid=AB8F2D3E-0000-1000-8000-001122334455",
       "ab8f2d3e-0000-1000-8000-001122334455"},
  };
  for (const auto& c : cases) {
    const auto routes = parse_lpstat_devices(c.line);
    // This is an ASSERT because routes[0] is read right after it; an empty list would make that
    // access undefined.
    ASSERT_EQ(routes.size(), 1u) << c.line;
    EXPECT_EQ(routes[0].families, c.families) << c.line;
    EXPECT_EQ(routes[0].host, c.host) << c.line;
    EXPECT_EQ(routes[0].source_uri, c.source_uri) << c.line;
    EXPECT_EQ(routes[0].device_uuid, c.uuid) << c.line;
  }
}

TEST(LpstatDevices, OnlyWellFormedLinesGiveRoutes) {
  // Three of the eight lines give routes: both lines for A and the indented one, whose leading
  // spaces and trailing tab are trimmed. The others lack a colon, a URI or a name, start with a
  // capital "Device", or are a different kind of line. The last line has no newline and still
  // counts.
  const std::string lf =
      "device for A: ipp://10.0.0.1/ipp/print\n"
      "device for NoColon ipp\n"
      "device for Empty:   \n"
      "device for : ipp://10.0.0.2/\n"
      "Device for Upper: ipp://10.0.0.3/\n"
      "   device for Indented: socket://10.0.0.4\t\n"
      "system default destination: A\n"
      "device for A: lpd://10.0.0.5/q";
  std::string crlf;
  for (const char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // The same expectations hold for both line endings; a CR left on the line would otherwise end up
  // in the URI.
  for (const std::string& text : {lf, crlf}) {
    const auto routes = parse_lpstat_devices(text);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].host, "10.0.0.1");
    EXPECT_EQ(routes[1].backend_token, "Indented");
    EXPECT_EQ(routes[1].host, "10.0.0.4");
    EXPECT_EQ(routes[2].id, routes[0].id);  // two lines for one queue give two routes
    EXPECT_EQ(routes[2].host, "10.0.0.5");
  }
  EXPECT_TRUE(parse_lpstat_devices("").empty());
}

TEST(LpstatDevices, QueueNamesWithColonsAndEdgeUnderscores) {
  const auto routes = parse_lpstat_devices(
      "device for office:2nd: socket://192.0.2.7:9100\n"
      "device for Deskjet_2540_series_BR54BFB02C05XK_: ipp://10.0.0.8/ipp/print\n"
      "device for _Lab_: ipp://10.0.0.9/ipp/print\n");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].backend_token, "office:2nd");
  EXPECT_EQ(routes[0].uri, "system://print/office:2nd");
  EXPECT_EQ(routes[0].source_uri, "socket://192.0.2.7:9100");
  EXPECT_EQ(routes[0].host, "192.0.2.7");
  EXPECT_EQ(routes[1].display_name, "Deskjet 2540 series BR54BFB02C05XK");
  // The trailing underscore is dropped for display only. The token must stay exact, because it is
  // the name later handed to lp.
  EXPECT_EQ(routes[1].backend_token, "Deskjet_2540_series_BR54BFB02C05XK_");
  EXPECT_EQ(routes[2].display_name, "Lab");
}

TEST(LpRequestId, TakesTheTokenAfterTheMarker) {
  struct Case {
    const char* output;
    std::optional<std::string> id;
  };
  // The marker is found in either case and need not be on the first line, since lp may print a
  // warning before it. A marker with nothing after it gives no id, not an empty string.
  const Case cases[] = {
      {"request id is Q-1 (1 file(s))\n", "Q-1"},
      {"Request ID is HP-7 (1 file(s))", "HP-7"},
      {"lp: warning\nrequest id is Office-12 (1 file(s))", "Office-12"},
      {"request id is ", std::nullopt},
      {"request id is\n", std::nullopt},
      {"lp: Error - The printer or class does not exist.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_lp_request_id(c.output), c.id) << c.output;
  }
}

// "lp" stand-in: records its arguments and locale, prints a request id, exits with $LP_EXIT.
class LpSubmit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Arguments are written one to a line so that a value with spaces stays distinguishable from
    // two arguments. The file is overwritten by each run and so describes the latest one only. The
    // request id is printed before the exit, which lets a test combine an id with a failing exit
    // code.
    fakes.add("lp",
              "printf '%s\\n' \"$@\" > \"$FAKE_DIR/lp.args\"\n"
              "echo \"$LC_ALL $LANG\" > \"$FAKE_DIR/lp.env\"\n"
              "echo 'request id is Office_Laser-12 (1 file(s))'\n"
              "exit \"${LP_EXIT:-0}\"");
    document = docs.write("doc.pdf", "%PDF-1.4\n");
  }
  // The environment belongs to the whole process, so a value left behind would make lp fail in
  // later tests too.
  void TearDown() override { ::unsetenv("LP_EXIT"); }
  // Splits the record back into arguments, one per line; this holds as long as no argument
  // contains a newline.
  std::vector<std::string> lp_args() const {
    std::ifstream in(fakes.file("lp.args"));
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
      args.push_back(line);
    }
    return args;
  }
  tolv_test::FakePrograms fakes;
  tolv_test::TempDir docs;
  std::filesystem::path document;
};

TEST_F(LpSubmit, BuildsTheCommandLineFromTheTicket) {
  struct Case {
    const char* what;
    PrintTicket ticket;
    std::vector<std::string> options;
  };
  const auto ticket = [](std::uint32_t copies, std::string sides, std::string media, std::string color,
                         std::uint16_t orientation) {
    PrintTicket t;
    t.copies = copies;
    t.sides = std::move(sides);
    t.media = std::move(media);
    t.color_mode = std::move(color);
    t.orientation = orientation;
    return t;
  };
  // An option is added only for a value known to be acceptable; any other value is left out and
  // the job is still sent. Copies are held between 1 and 999, so 0 becomes 1 and 5000 becomes 999.
  // "auto" and orientation 3 add nothing, nor does the out-of-range 7. Keywords must match
  // exactly, including case. A media name with a comma or "=" is dropped, because lp would read
  // "a4,sides=one-sided" as a second option.
  const Case cases[] = {
      {"all options",
       ticket(2, "two-sided-long-edge", "iso_a4_210x297mm", "monochrome", 4),
       {"-n", "2", "-o", "sides=two-sided-long-edge", "-o", "media=iso_a4_210x297mm", "-o",
        "print-color-mode=monochrome", "-o", "orientation-requested=4"}},
      {"copies 0 and defaults", ticket(0, "", "", "auto", 3), {"-n", "1"}},
      {"copies capped",
       ticket(5000, "one-sided", "", "color", 6),
       {"-n", "999", "-o", "sides=one-sided", "-o", "print-color-mode=color", "-o",
        "orientation-requested=6"}},
      {"unsafe or inexact values add nothing",
       ticket(1, "Two-Sided-Long-Edge", "na letter", "Monochrome", 7),
       {"-n", "1"}},
      {"media with option syntax", ticket(1, "", "a4,sides=one-sided", "", 3), {"-n", "1"}},
  };
  for (const auto& c : cases) {
    // The queue name is given with spaces around it and has to reach lp without them.
    const auto result = submit_lp_job("  Office_Laser ", document.string(), c.ticket);
    ASSERT_TRUE(result.has_value()) << c.what;
    EXPECT_EQ(*result, "Office_Laser-12") << c.what;
    std::vector<std::string> expected = {"-d", "Office_Laser"};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    // "--" ends the options, so a document path that begins with a dash is still taken as a file.
    expected.push_back("--");
    expected.push_back(document.string());
    EXPECT_EQ(lp_args(), expected) << c.what;
  }
  // The C locale keeps lp's answer in English, which the search for "request id is" depends on.
  EXPECT_EQ(tolv_test::read_file(fakes.file("lp.env")), "C C\n");
}

TEST_F(LpSubmit, RefusalsComeBeforeLpRuns) {
  struct Case {
    const char* queue;
    std::string file;
    const char* message;
    ErrorKind kind;
  };
  // A directory is refused with the same message as a missing file. "-oevil" could be taken for an
  // option, and a name with a space inside is refused although outer spaces are trimmed. The
  // no-break space and the DEL character look harmless on screen but are refused as well. Three
  // spaces trim down to an empty name.
  const Case cases[] = {
      {"Q", (docs.path() / "missing.pdf").string(), "Selected file does not exist.",
       ErrorKind::UnreadableFile},
      {"Q", docs.path().string(), "Selected file does not exist.", ErrorKind::UnreadableFile},
      {"-oevil", document.string(), "Invalid or missing system printer queue name.", ErrorKind::RefusedInput},
      {"Office Laser", document.string(), "Invalid or missing system printer queue name.",
       ErrorKind::RefusedInput},
      {"Q\u00a0x", document.string(), "Invalid or missing system printer queue name.",
       ErrorKind::RefusedInput},
      {"Q\x7f", document.string(), "Invalid or missing system printer queue name.", ErrorKind::RefusedInput},
      {"   ", document.string(), "Invalid or missing system printer queue name.", ErrorKind::RefusedInput},
  };
  for (const auto& c : cases) {
    const auto result = submit_lp_job(c.queue, c.file, PrintTicket{});
    ASSERT_FALSE(result.has_value()) << c.queue;
    EXPECT_EQ(result.error().message, c.message) << c.queue;
    EXPECT_EQ(result.error().kind, c.kind) << c.queue;
    // Nothing has been sent at this point, so a caller may try again without risking a second
    // print.
    EXPECT_TRUE(result.error().before_effect) << c.queue;
  }
  EXPECT_FALSE(std::filesystem::exists(fakes.file("lp.args")));
  // The path appears in detail only; message stays free of it.
  EXPECT_EQ(submit_lp_job("Q", (docs.path() / "missing.pdf").string(), PrintTicket{}).error().detail,
            "missing " + (docs.path() / "missing.pdf").string());
}

TEST_F(LpSubmit, NonZeroExitIsUnconfirmedEvenWithARequestId) {
  ::setenv("LP_EXIT", "1", 1);
  const auto result = submit_lp_job("Office_Laser", document.string(), PrintTicket{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "System print spooler did not confirm submission; check print queue before retrying.");
  EXPECT_EQ(result.error().detail, "lp exit=Some(1) timed_out=false");
  EXPECT_FALSE(result.error().before_effect);
  EXPECT_EQ(result.error().kind, ErrorKind::SpoolerUnconfirmed);
}

TEST(LpSubmitWithoutLp, MissingLpIsNotAvailable) {
  // With alone set, lp cannot be found at all. The document does exist, so the error comes from
  // the missing command and not from the earlier file check.
  tolv_test::FakePrograms none(/*alone=*/true);
  tolv_test::TempDir docs;
  const auto result = submit_lp_job("Q", docs.write("a.txt", "x").string(), PrintTicket{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "System print command (lp) is not available.");
  EXPECT_EQ(result.error().kind, ErrorKind::HelperMissing);
  EXPECT_TRUE(result.error().before_effect);
}

TEST(LpSubmitWithoutLp, SuccessWithoutRequestIdHasNoJobId) {
  tolv_test::FakePrograms fakes;
  fakes.add("lp", "exit 0");
  tolv_test::TempDir docs;
  const auto result = submit_lp_job("Q", docs.write("a.txt", "x").string(), PrintTicket{});
  ASSERT_TRUE(result.has_value());
  // The result has two layers: the outer one says that the submission succeeded, the inner one is
  // empty because lp printed no id. Callers have to test both before they use an id.
  EXPECT_EQ(*result, std::nullopt);
}

TEST(CancelOsQueueJob, RefusesUnsafeIdsAndReportsFailures) {
  tolv_test::FakePrograms fakes;
  fakes.add("cancel",
            "printf '%s\\n' \"$@\" >> \"$FAKE_DIR/cancel.args\"\ncase \"$1\" in *-404) exit 1;; esac");
  struct Case {
    const char* id;
    Result<Ok, std::string> expected;
  };
  // Outer spaces are trimmed, but a space or ";" inside, a "..", a slash or a leading dash makes
  // the id invalid.
  const Case cases[] = {
      {"HP-7", ok},
      {" office_laser-12 ", ok},
      {"../x", fail(std::string("Invalid local print job ID."))},
      {"a..b", fail(std::string("Invalid local print job ID."))},
      {"-1", fail(std::string("Invalid local print job ID."))},
      {"Q 1", fail(std::string("Invalid local print job ID."))},
      {"Q;1", fail(std::string("Invalid local print job ID."))},
      {"", fail(std::string("Invalid local print job ID."))},
      {"Q-404", fail(std::string("System print queue could not cancel job Q-404."))},
  };
  for (const auto& c : cases) {
    const auto result = cancel_os_queue_job(c.id);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.id;
    if (!result) {
      EXPECT_EQ(result.error(), c.expected.error()) << c.id;
    }
  }
  // Three of the nine ids reached the command, in order and trimmed. The six invalid ones left no
  // trace, so they were refused before it ran.
  EXPECT_EQ(tolv_test::read_file(fakes.file("cancel.args")), "HP-7\noffice_laser-12\nQ-404\n");
  tolv_test::FakePrograms none(/*alone=*/true);
  EXPECT_EQ(cancel_os_queue_job("HP-7").error(), "System cancel command is not available.");
}

TEST(ListCupsQueues, OutcomesOfTheLpstatRun) {
  {
    tolv_test::FakePrograms fakes;
    fakes.add("lpstat",
              "[ \"$1\" = -v ] && [ \"$LC_ALL\" = C ] && echo 'device for Q: ipp://10.0.0.9/ipp/print'");
    const auto inventory = list_cups_queues();
    ASSERT_EQ(inventory.routes.size(), 1u);
    EXPECT_EQ(inventory.routes[0].host, "10.0.0.9");
    EXPECT_TRUE(inventory.issues.empty());
  }
  {
    // A computer without lpstat is taken as one without saved queues, so there is nothing to
    // report to the user.
    tolv_test::FakePrograms none(/*alone=*/true);
    const auto inventory = list_cups_queues();
    EXPECT_TRUE(inventory.routes.empty());
    EXPECT_TRUE(inventory.issues.empty());
  }
  {
    tolv_test::FakePrograms fakes(/*alone=*/true);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the lookup. A command that is present but cannot be started counts as a fault and
    // gives an issue, unlike a missing one.
    std::ofstream(fakes.dir() / "lpstat") << "not a program";  // found but cannot run
    const auto inventory = list_cups_queues();
    EXPECT_TRUE(inventory.routes.empty());
    ASSERT_EQ(inventory.issues.size(), 1u);
    EXPECT_EQ(inventory.issues[0], (DiscoveryIssue{"cups", "command_error",
                                                   "Local CUPS printer queue inventory could not be read."}));
  }
}

TEST(ListCupsQueues, TimeOutGivesAnIssueAndNoRoutes) {
  tolv_test::FakePrograms fakes;
  // The device line is complete before the script stalls, yet it gives no route: a listing that
  // was cut off could lack queues, so it is dropped as a whole. exec replaces the shell with
  // sleep, so ending the process ends the sleep too and leaves no child holding the output open.
  fakes.add("lpstat", "echo 'device for Q: ipp://10.0.0.9/'; exec sleep 30");
  const auto inventory = list_cups_queues();
  EXPECT_TRUE(inventory.routes.empty());
  ASSERT_EQ(inventory.issues.size(), 1u);
  EXPECT_EQ(inventory.issues[0], (DiscoveryIssue{"cups", "timeout", "Local print queue lookup timed out."}));
}

}  // namespace
}  // namespace tolv
