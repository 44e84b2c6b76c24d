/*
 * Tests of scanning through the helper, with shell scripts that write page files into the output
 * folder and print a reply. A run that succeeds is judged by its reply, which names the pages and
 * their order. A run that fails or times out is judged by the files it left: whole JPEGs are
 * returned as a partial scan. If there are none, the error output decides the kind of failure.
 */
#include <gtest/gtest.h>

#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A whole JPEG of `size` bytes (FF D8 FF ... FF D9) written by the stand-in helper.
std::string jpeg(const std::string& name, std::size_t size) {
  // The five marker bytes count towards `size`, so 20 gives 15 zero bytes between them. `size`
  // must be at least 5, or the unsigned subtraction wraps. The text uses the shell variable `out`,
  // so it works only after the line of the fixture that sets it.
  return "{ printf '\\377\\330\\377'; head -c " + std::to_string(size - 5) +
         " /dev/zero; printf '\\377\\331'; } > \"$out/" + name + "\"\n";
}

// A stand-in helper: "--output-dir" is $5; records its arguments, then runs the body.
class HelperScan : public ::testing::Test {
 protected:
  AppleBridge helper(const std::string& body) {
    AppleBridge bridge;
    // The arguments are ica-scan, --device, the name, --output-dir and the folder, which makes the
    // folder the fifth. They are recorded before the body runs, so they are there even if the body
    // exits early.
    bridge.program = fakes.add("bridge", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\nout=\"$5\"\n" + body);
    bridge.longest_run = 2s;
    return bridge;
  }
  Result<IcaScanResult> scan(const std::string& body) {
    return ica_scan(helper(body), "Desk Scanner", ticket);
  }
  // Page sizes stand in for the pages themselves, so tests give their files different sizes where
  // order or choice matters.
  static std::vector<std::size_t> sizes(const IcaScanResult& result) {
    std::vector<std::size_t> out;
    for (const auto& page : result.pages) {
      out.push_back(page.size());
    }
    return out;
  }
  tolv_test::FakePrograms fakes;
  ScanTicket ticket = [] {
    ScanTicket t;
    t.source = "feeder";
    t.resolution = 300;
    t.color_mode = "color";
    t.page_size = "a4";
    return t;
  }();
};

TEST_F(HelperScan, UnavailableHelperStopsAtOnce) {
  // Both bridges lack a helper, so the call must fail before a scan can start.
  for (const auto& bridge : {AppleBridge{}, AppleBridge::system()}) {
    const auto result = ica_scan(bridge, "x", ticket);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "macOS ImageCaptureCore bridge is unavailable.");
    EXPECT_EQ(result.error().detail, "marlowtide-apple-bridge not found");
    EXPECT_EQ(result.error().kind, ErrorKind::HelperMissing);
    EXPECT_TRUE(result.error().before_effect);
  }
}

TEST_F(HelperScan, ReplyPagesAreReadInOrderAndTheFolderGoes) {
  // The reply names b.jpg first although a.jpg sorts first, so sizes 40 and 30 show that the order
  // of the reply wins over that of the names.
  const auto result =
      scan(jpeg("b.jpg", 40) + jpeg("a.jpg", 30) +
           "echo \"{\\\"pages\\\":[\\\"$out/b.jpg\\\",\\\"$out/a.jpg\\\"],\\\"actual_duplex\\\":true,"
           "\\\"actual_dpi\\\":200}\"");
  ASSERT_TRUE(result.has_value()) << result.error().message << " " << result.error().detail;
  EXPECT_EQ(sizes(*result), (std::vector<std::size_t>{40, 30}));
  EXPECT_FALSE(result->partial);
  EXPECT_TRUE(result->actual_duplex);
  EXPECT_EQ(result->actual_dpi, 200u);
  const std::string args = tolv_test::read_file(fakes.file("args"));
  EXPECT_EQ(args.rfind("ica-scan\n--device\nDesk Scanner\n--output-dir\n", 0), 0u) << args;
  // 13 is the length of "--output-dir" with its newline. The folder runs from there to the newline
  // before --source, and it must be gone once the scan returns.
  const std::string folder = args.substr(args.find("--output-dir\n") + 13,
                                         args.find("\n--source") - args.find("--output-dir\n") - 13);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(HelperScan, ReplyReadingStopsAtTheFirstUnusablePage) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::size_t> sizes;  // empty: the no-data failure
    bool partial;
  };
  // The heredoc marker is unquoted here, so the shell replaces $out with the real folder inside
  // the JSON.
  const auto reply = [](const std::string& list, const std::string& extra = "") {
    return "cat <<JSON\n{\"pages\":[" + list + "]" + extra + "}\nJSON\n";
  };
  std::string many;
  std::string many_list;
  // One file named 250 times is enough to pass the page limit, as repeated names count as separate
  // pages.
  for (int i = 1; i <= 250; ++i) {
    many_list += std::string(i > 1 ? "," : "") + "\"$out/p.jpg\"";
  }
  many = jpeg("p.jpg", 20) + reply(many_list);
  // Reading stops at an unusable page and does not skip it: with the third page missing, the
  // fourth is not returned although it exists, and the result is {20, 21}, marked partial. When
  // the first page is unusable the scan fails, even if a good one follows. The text file counts as
  // a page of 5 bytes, four letters and a newline.
  const Case cases[] = {
      {"250 pages keep 200", many, std::vector<std::size_t>(200, 20), true},
      {"third page missing",
       jpeg("1.jpg", 20) + jpeg("2.jpg", 21) + jpeg("4.jpg", 22) +
           reply("\"$out/1.jpg\",\"$out/2.jpg\",\"$out/3.jpg\",\"$out/4.jpg\""),
       {20, 21},
       true},
      {"first page empty",
       ": > \"$out/1.jpg\"\n" + jpeg("2.jpg", 20) + reply("\"$out/1.jpg\",\"$out/2.jpg\""),
       {},
       false},
      {"first page outside", reply("\"/etc/hostname\""), {}, false},
      {"no pages", reply(""), {}, false},
      {"helper says partial", jpeg("1.jpg", 20) + reply("\"$out/1.jpg\"", ",\"partial\":true"), {20}, true},
      {"bytes are not inspected", "echo text > \"$out/1.txt\"\n" + reply("\"$out/1.txt\""), {5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = scan(c.body);
    if (c.sizes.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "Scanner completed without returning any image data.");
      EXPECT_EQ(result.error().detail, "0 bytes from ica-scan");
      // The helper ran to its end, so the device may have moved paper and the failure no longer
      // counts as one before any effect.
      EXPECT_FALSE(result.error().before_effect);
      EXPECT_EQ(result.error().kind, ErrorKind::ScanTransfer);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(sizes(*result), c.sizes);
    EXPECT_EQ(result->partial, c.partial);
    EXPECT_EQ(result->actual_dpi, std::nullopt);
  }
}

TEST_F(HelperScan, UnreadableReplyIsAParseFailure) {
  // The script exits with success, so this is a bad reply and not a failed run: `pages` is a
  // string where a list is expected.
  const auto result = scan("echo '{\"pages\":\"x\"}'");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Could not parse macOS scanner output.");
  EXPECT_NE(result.error().detail.find("line 1 column"), std::string::npos);
  EXPECT_FALSE(result.error().before_effect);
}

TEST_F(HelperScan, FailedRunSalvagesWholeJpegsInPageOrder) {
  // The files are made out of order, with page10 before page2, to show that the page number
  // decides: sorting by name would put page10 second. Sizes 16 and 17 sit on both sides of the
  // smallest accepted length. The link is dropped although it points to a whole JPEG.
  const auto result = scan(jpeg("page1.jpg", 30) + jpeg("page10.jpg", 31) + jpeg("page2.jpg", 32) +
                           jpeg("page3.jpg", 16) + jpeg("page4.jpg", 17) +
                           "printf '\\377\\330\\377truncated-without-end-marker' > \"$out/page5.jpg\"\n" +
                           "mkdir \"$out/page6.jpg\"\nln -s \"$out/page1.jpg\" \"$out/page7.jpg\"\n" +
                           "echo 'Scanner not found' >&2; exit 1");
  ASSERT_TRUE(result.has_value());
  // page1, page2, page4 (17 bytes), page10; the 16-byte, unterminated, folder and link entries go.
  EXPECT_EQ(sizes(*result), (std::vector<std::size_t>{30, 32, 17, 31}));
  EXPECT_TRUE(result->partial);
  // Duplex and resolution are known only from a reply, and this run printed none.
  EXPECT_FALSE(result->actual_duplex);
  EXPECT_EQ(result->actual_dpi, std::nullopt);
}

TEST_F(HelperScan, TimedOutRunSalvagesToo) {
  // The page is complete before the sleep begins, so it survives the stop at the two-second limit.
  const auto result = scan(jpeg("page1.jpg", 30) + "exec sleep 30");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(sizes(*result), (std::vector<std::size_t>{30}));
  EXPECT_TRUE(result->partial);
}

TEST_F(HelperScan, FailedRunWithoutPagesIsClassifiedByItsErrorOutput) {
  struct Case {
    const char* error_output;
    const char* message;
    bool before_effect;
    ErrorKind kind;
  };
  // The first four texts each hold a phrase that means the scan did not start, which makes the
  // failure one before any effect. Matching is case-sensitive: "Scanner Not Found" falls through
  // to the general failure, just as "paper jam" does.
  const Case cases[] = {
      {"Scanner not found", "Could not start scan on macOS ImageCaptureCore device.", true,
       ErrorKind::ConnectOrTls},
      {"could not open scanner session: busy", "Could not start scan on macOS ImageCaptureCore device.", true,
       ErrorKind::ConnectOrTls},
      {"the feeder is not available", "Could not start scan on macOS ImageCaptureCore device.", true,
       ErrorKind::ConnectOrTls},
      {"cannot select scanner input unit", "Could not start scan on macOS ImageCaptureCore device.", true,
       ErrorKind::ConnectOrTls},
      {"Scanner Not Found", "macOS ImageCaptureCore capture stopped unexpectedly.", false,
       ErrorKind::ScanTransfer},
      {"paper jam", "macOS ImageCaptureCore capture stopped unexpectedly.", false, ErrorKind::ScanTransfer},
  };
  for (const auto& c : cases) {
    // The spaces around the text and the newline after it must be gone from the detail, which is
    // compared for equality below.
    const auto result = scan(std::string("printf '  %s \\n' '") + c.error_output + "' >&2; exit 2");
    ASSERT_FALSE(result.has_value()) << c.error_output;
    EXPECT_EQ(result.error().message, c.message) << c.error_output;
    EXPECT_EQ(result.error().detail, c.error_output);
    EXPECT_EQ(result.error().before_effect, c.before_effect) << c.error_output;
    EXPECT_EQ(result.error().kind, c.kind) << c.error_output;
  }
}

TEST_F(HelperScan, HelperThatCannotStartIsALaunchFailure) {
  AppleBridge bridge;
  // A path is set but nothing exists there, so the bridge counts as available and the failure
  // comes from starting the program.
  bridge.program = fakes.dir() / "missing-helper";
  const auto result = ica_scan(bridge, "x", ticket);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Failed to launch macOS ImageCaptureCore scanner.");
  EXPECT_TRUE(result.error().before_effect);
}

TEST(ListRegularFiles, KeepsFilesAndLinksToFiles) {
  tolv_test::TempDir dir;
  dir.write("a", "1");
  fs::create_directory(dir.path() / "sub");
  // A link is judged by its target: the one to a file stays, the one to nothing goes. The salvage
  // test above expects links to be dropped, so this listing is looser than that rule.
  fs::create_symlink(dir.path() / "a", dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  auto files = list_regular_files(dir.path());
  // Directory entries come in no fixed order, so they are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{dir.path() / "a", dir.path() / "link"}));
  // A missing folder gives an empty list and does not throw.
  EXPECT_TRUE(list_regular_files(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace tolv
