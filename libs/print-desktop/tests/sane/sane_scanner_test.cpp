/*
 * Checks both uses of SANE's `scanimage` program: turning its device list into routes and
 * capturing a page from one device. The parser and the signature check are tested on plain
 * strings; the rest put a fake `scanimage` script in place and run the real code against it. The
 * fake leaves its arguments and environment in files, so a test can inspect the request as well as
 * the result. Captures are judged by exit status together with the leading bytes of the output.
 */
#include "print_desktop/sane/sane_scanner.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "print_core/util/time.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

TEST(ScanimageList, DeviceLineBecomesALocalScannerRoute) {
  // The token is the text between the backtick and the apostrophe, and the URI is that token
  // behind `scanimage:`. The display name is what follows "is a".
  const auto routes = parse_scanimage_list(
      "device `pixma:04A91234_ABC123' is a CANON Canon PIXMA MG5200 multi-function peripheral\n");
  ASSERT_EQ(routes.size(), 1u);
  const DeviceRoute& r = routes[0];
  EXPECT_EQ(r.backend_token, "pixma:04A91234_ABC123");
  EXPECT_EQ(r.uri, "scanimage:pixma:04A91234_ABC123");
  EXPECT_EQ(r.id, r.uri);
  EXPECT_EQ(r.display_name, "CANON Canon PIXMA MG5200 multi-function peripheral");
  EXPECT_EQ(r.kind, DeviceKind::Scanner);
  EXPECT_EQ(r.adapter, ExecutionAdapter::SystemScan);
  EXPECT_EQ(r.families, std::vector<RouteFamily>{RouteFamily::System});
  EXPECT_EQ(r.source_label, "Local SANE Scanner");
  EXPECT_EQ(r.source_uri, std::nullopt);
  EXPECT_EQ(r.host, std::nullopt);
  EXPECT_EQ(r.proof_type, "SANE enumeration (scanimage -L)");
  EXPECT_EQ(r.reachability, Reachability::SavedNotReached);
  EXPECT_TRUE(r.execution_ready);
  EXPECT_EQ(r.priority, 59);
  EXPECT_TRUE(parse_rfc3339(r.checked_at).has_value());
  EXPECT_EQ(r.notes, std::vector<std::string>{"Local SANE backend."});
}

TEST(ScanimageList, DisplayNameAndSkippedLines) {
  struct Case {
    // An empty token means the line must yield no route.
    const char* line;
    std::optional<std::string> token;
    std::string display_name;
  };
  // The tolerated oddities are a missing space after the quote, surrounding blanks and a trailing
  // carriage return. Blanks inside the quotes belong to the token and stay, and a line with no
  // description shows the token as its name. An empty token, a missing closing quote or a capital
  // `Device` drops the line.
  const Case cases[] = {
      {"device `airscan:e0:Office MFP' is a eSCL Office MFP ip=10.0.0.8", "airscan:e0:Office MFP",
       "Office MFP"},
      {"device `escl:http://10.0.0.8:80' is a ESCL scanner", "escl:http://10.0.0.8:80", "ESCL scanner"},
      {"device `escl:HTTPS://10.0.0.8:443' is a ESCL scanner", "escl:HTTPS://10.0.0.8:443", "ESCL scanner"},
      {"device `test:0' is a Noname frontend-tester virtual device", "test:0",
       "Noname frontend-tester virtual device"},
      {"device `odd:1'is a  Odd  ", "odd:1", "Odd"},
      {"device `bare' ", "bare", "bare"},
      {"device `a:b:  ' is a Fallback", "a:b:  ", "Fallback"},
      {"device `' is a Nothing", std::nullopt, ""},
      {"device `noquote is a thing", std::nullopt, ""},
      {"Device `upper' is a X", std::nullopt, ""},
      {"  device `indented' is a Y\r", "indented", "Y"},
  };
  for (const auto& c : cases) {
    const auto routes = parse_scanimage_list(c.line);
    if (!c.token) {
      EXPECT_TRUE(routes.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(routes.size(), 1u) << c.line;
    EXPECT_EQ(routes[0].backend_token, c.token) << c.line;
    EXPECT_EQ(routes[0].display_name, c.display_name) << c.line;
  }
}

TEST(ScanimageList, CredentialsInTheNameAreNotShown) {
  const auto routes = parse_scanimage_list("device `escl:https://alice:pw@10.0.0.8:443' is a Office");
  ASSERT_EQ(routes.size(), 1u);
  // The URI is the form that gets displayed, so the password must be absent from it although the
  // token keeps it.
  EXPECT_EQ(routes[0].uri.find("pw"), std::string::npos);
  EXPECT_EQ(routes[0].backend_token, "escl:https://alice:pw@10.0.0.8:443");  // SANE needs it as listed
}

TEST(ImageSignature, LeadingBytesOnly) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  // Cutting one byte off the PDF, JPEG or TIFF marker must make it fail. The TIFF rows give a
  // length because they contain a NUL, where a plain literal would end.
  const Case cases[] = {
      {"%PDF-", true},
      {"%PDF", false},
      {"\xFF\xD8\xFF", true},
      {"\xFF\xD8", false},
      {"\x89PNG\r\n", true},
      {std::string("II*\0", 4), true},
      {std::string("MM\0*", 4), true},
      {std::string("MM\0", 3), false},
      {"P6 100 100", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_image_signature(c.bytes), c.expected) << c.bytes;
  }
}

// "scanimage" stand-in: records its arguments and device, then runs the case's body.
class SaneCaptureTest : public ::testing::Test {
 protected:
  // The recording comes first, so it is there even when the body fails or kills the shell. The
  // body decides the output and exit status. Arguments are written one per line, and each run
  // overwrites the files of the one before.
  void fake(const std::string& body) {
    fakes.add("scanimage",
              "printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\n"
              "printf '%s|%s|%s' \"$LC_ALL\" \"$LANG\" \"$SANE_DEFAULT_DEVICE\" > \"$FAKE_DIR/env\"\n" +
                  body);
  }
  std::string args() const { return tolv_test::read_file(fakes.file("args")); }
  static ScanTicket ticket(std::string format, std::string mode, std::uint32_t dpi,
                           std::uint64_t timeout = 60) {
    ScanTicket t;
    t.format = std::move(format);
    t.color_mode = std::move(mode);
    t.resolution = dpi;
    t.timeout_secs = timeout;
    return t;
  }
  tolv_test::FakePrograms fakes;
};

TEST_F(SaneCaptureTest, TicketBecomesFormatModeAndResolution) {
  // Octal 211 is the byte 0x89 that opens a PNG. The fake sends it whatever format is asked for,
  // so the cases differ only in the arguments.
  fake("printf '\\211PNG-page'");
  struct Case {
    ScanTicket ticket;
    const char* args;
  };
  // Case and outer blanks are ignored in format and mode, but "p ng" with an inner blank is not
  // recognised. Unrecognised formats become jpeg, as do "pdf" and an empty one, and unrecognised
  // modes become Color. Resolutions are held to a range: 50 is raised to 75 and 4800 lowered to
  // 1200.
  const Case cases[] = {
      {ticket("png", "gray", 300), "--format\npng\n--mode\nGray\n--resolution\n300\n"},
      {ticket("TIF", " Grey ", 50), "--format\ntiff\n--mode\nGray\n--resolution\n75\n"},
      {ticket("pdf", "black", 4800), "--format\njpeg\n--mode\nLineart\n--resolution\n1200\n"},
      {ticket(" png", "monochrome", 600), "--format\npng\n--mode\nColor\n--resolution\n600\n"},
      {ticket("tiff\t", "color", 600), "--format\ntiff\n--mode\nColor\n--resolution\n600\n"},
      {ticket("p ng", "color", 600), "--format\njpeg\n--mode\nColor\n--resolution\n600\n"},
      {ticket("", "", 75), "--format\njpeg\n--mode\nColor\n--resolution\n75\n"},
  };
  for (const auto& c : cases) {
    const auto capture = sane_capture("  test:0 ", c.ticket);
    ASSERT_TRUE(capture.has_value()) << c.args;
    EXPECT_EQ(capture->image, "\x89PNG-page");
    EXPECT_FALSE(capture->partial);
    EXPECT_EQ(args(), c.args);
  }
  // The device travels in `SANE_DEFAULT_DEVICE`, not in the arguments, and has lost its outer
  // blanks. The locale is set to C for the run.
  EXPECT_EQ(tolv_test::read_file(fakes.file("env")), "C|C|test:0");
}

TEST_F(SaneCaptureTest, ShortTicketTimeOutIsRaisedToTheFloor) {
  // The ticket asks for 0 seconds and the page takes 2, so a complete page shows that the ticket's
  // value was not used as it stood.
  fake("sleep 2; printf '\\377\\330\\377jpeg'");
  const auto capture = sane_capture("test:0", ticket("jpeg", "color", 300, 0));
  ASSERT_TRUE(capture.has_value());
  EXPECT_FALSE(capture->partial);
}

TEST_F(SaneCaptureTest, UnsafeDeviceNamesAreRefusedBeforeScanimageRuns) {
  fake("true");
  // Besides blank names, the list has one that would read as an option, ones with a newline or NUL
  // inside, and U+0085, a control character that takes two bytes in UTF-8.
  for (const std::string& device :
       std::vector<std::string>{"", "   ", "-L", "test:0\n--help", std::string("test\0x", 6), "te\u0085st"}) {
    const auto capture = sane_capture(device, ticket("png", "gray", 300));
    ASSERT_FALSE(capture.has_value()) << device;
    EXPECT_EQ(capture.error().message, "Invalid or missing SANE scanner device identifier.");
    EXPECT_EQ(capture.error().detail, "empty or unsafe sane backend_token");
    EXPECT_TRUE(capture.error().before_effect);
    EXPECT_EQ(capture.error().kind, ErrorKind::RefusedInput);
  }
  // The fake writes this file on each run, so its absence proves that `scanimage` was not started.
  EXPECT_FALSE(std::filesystem::exists(fakes.file("args")));
  fake("printf '\\211PNG'");
  // Inner spaces and colons are normal in device names and must get through.
  EXPECT_TRUE(sane_capture("airscan:e0:Office MFP", ticket("png", "gray", 300)).has_value());
  EXPECT_EQ(tolv_test::read_file(fakes.file("env")), "C|C|airscan:e0:Office MFP");
}

TEST_F(SaneCaptureTest, OutcomesOfTheRun) {
  struct Case {
    const char* what;
    const char* body;
    std::optional<bool> partial;  // none: failure
    const char* message;
    const char* detail;
  };
  // Output that starts like an image is worth keeping even after a failed exit, but is marked
  // partial. Without a signature, a non-zero exit or a signal is a failure, and so is a clean exit
  // with no output.
  const Case cases[] = {
      {"clean page", "printf '\\211PNGdata'", false, "", ""},
      {"exit 0 and nothing", "true", std::nullopt, "Local scanner returned no image data.",
       "scanimage 0 bytes"},
      {"jammed after a partial PNG", "printf '\\211PNGpart'; exit 6", true, "", ""},
      {"exit 9 after text", "echo 'scanimage: no SANE devices found'; exit 9", std::nullopt,
       "Local scanner capture did not finish cleanly.", "scanimage exit=Some(9) timed_out=false"},
      {"killed by a signal", "kill -9 $$", std::nullopt, "Local scanner capture did not finish cleanly.",
       "scanimage exit=None timed_out=false"},
  };
  for (const auto& c : cases) {
    fake(c.body);
    const auto capture = sane_capture("test:0", ticket("png", "gray", 300));
    // This asks whether the case expects a capture at all, not whether it is partial; "clean page"
    // holds false and still enters.
    if (c.partial) {
      ASSERT_TRUE(capture.has_value()) << c.what;
      EXPECT_EQ(capture->partial, *c.partial) << c.what;
      continue;
    }
    ASSERT_FALSE(capture.has_value()) << c.what;
    EXPECT_EQ(capture.error().message, c.message) << c.what;
    EXPECT_EQ(capture.error().detail, c.detail) << c.what;
    // The scanner may already have moved by then, unlike the refusals made before `scanimage` is
    // launched.
    EXPECT_FALSE(capture.error().before_effect) << c.what;
    EXPECT_EQ(capture.error().kind, ErrorKind::ScanTransfer) << c.what;
  }
}

TEST_F(SaneCaptureTest, PageCutOffAtTheCapIsNeverClean) {
  // 134217728 bytes is 128 MiB, the cap itself. The four signature bytes come on top, so the
  // output is 4 bytes too long and the image is cut to exactly the cap.
  const std::string over_cap = std::to_string(134217728);
  fake("{ printf '\\211PNG'; head -c " + over_cap + " /dev/zero; }");
  const auto capture = sane_capture("test:0", ticket("png", "gray", 300));
  ASSERT_TRUE(capture.has_value());
  EXPECT_TRUE(capture->partial);
  EXPECT_EQ(capture->image.size(), 134217728u);

  // One byte over the cap and no signature: the exit code is 0, yet nothing usable was read, and
  // the detail has to mention the truncation.
  fake("head -c " + over_cap + " /dev/zero; printf x");
  const auto garbage = sane_capture("test:0", ticket("png", "gray", 300));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().detail, "scanimage exit=Some(0) timed_out=false truncated=true");
}

TEST(SaneCaptureWithoutScanimage, MissingProgramIsNotInstalled) {
  tolv_test::FakePrograms none(/*alone=*/true);
  ScanTicket t;
  const auto capture = sane_capture("test:0", t);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().message, "SANE scanimage command is not installed on this computer.");
  EXPECT_TRUE(capture.error().before_effect);
  EXPECT_EQ(capture.error().kind, ErrorKind::HelperMissing);
  // The file is now found but is not executable, which must give a different message from a
  // missing program. The temporary stream closes at the end of the statement, so the file is
  // complete before the next call.
  std::ofstream(none.dir() / "scanimage") << "not a program";
  const auto broken = sane_capture("test:0", t);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "Could not launch local SANE scanimage command.");
}

TEST(ListSaneScanners, OutcomesOfTheListRun) {
  {
    tolv_test::FakePrograms fakes;
    // The line is printed only when the first argument is `-L`, so getting a route also proves how
    // the program was called. The backtick is escaped because inside double quotes the shell would
    // take it as a command substitution.
    fakes.add(
        "scanimage",
        "[ \"$1\" = -L ] && echo \"device \\`test:0' is a Noname frontend-tester virtual device\"; exit 1");
    const auto inventory = list_sane_scanners();
    ASSERT_EQ(inventory.routes.size(), 1u);  // the exit code is not looked at
    EXPECT_EQ(inventory.routes[0].backend_token, "test:0");
    EXPECT_TRUE(inventory.issues.empty());
  }
  {
    tolv_test::FakePrograms none(/*alone=*/true);
    const auto inventory = list_sane_scanners();
    EXPECT_TRUE(inventory.routes.empty());
    // A computer without `scanimage` simply has no local scanners, which is not reported as an
    // issue; a program that is there but cannot be started is.
    EXPECT_TRUE(inventory.issues.empty());
    std::ofstream(none.dir() / "scanimage") << "not a program";
    const auto broken = list_sane_scanners();
    ASSERT_EQ(broken.issues.size(), 1u);
    EXPECT_EQ(broken.issues[0],
              (DiscoveryIssue{"sane", "command_error", "Local SANE scanner inventory could not be read."}));
  }
}

}  // namespace
}  // namespace tolv
