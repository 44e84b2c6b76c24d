/*
 * Tests of two helper operations, text recognition on a page image and the listing of scanners,
 * run against small shell scripts in place of the real helper. The fixtures write a script that
 * prints a chosen reply, and the tests check what the library makes of it. The two operations
 * treat failure differently: recognition returns an error with a message, detail and kind, while
 * the listing returns an inventory without routes.
 */
#include <gtest/gtest.h>

#include "print_core/util/time.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds recognition helpers whose script records its arguments and copies the page file before
// the body of the test runs. The copy is needed because the original file is expected to be gone
// by the time the test can look.
class HelperOcr : public ::testing::Test {
 protected:
  AppleBridge helper(const std::string& body) {
    AppleBridge bridge;
    bridge.program = fakes.add(
        "bridge", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\ncp \"$2\" \"$FAKE_DIR/seen.jpg\"\n" + body);
    // Keeps the time-out case short: its script would otherwise sleep for 30 seconds.
    bridge.longest_run = 2s;
    return bridge;
  }
  tolv_test::FakePrograms fakes;
};

TEST_F(HelperOcr, UnavailableHelperStopsAtOnce) {
  // A default bridge and the system one must fail alike, so this passes only where the system
  // bridge has no usable helper.
  for (const auto& bridge : {AppleBridge{}, AppleBridge::system()}) {
    const auto result = bridge_ocr(bridge, "\xFF\xD8\xFF");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "On-device OCR is unavailable on this platform.");
    EXPECT_EQ(result.error().detail, "marlowtide-apple-bridge not found");
    EXPECT_EQ(result.error().kind, ErrorKind::HelperMissing);
  }
}

TEST_F(HelperOcr, PageGoesThroughATemporaryFileThatIsRemoved) {
  // The reply mixes both accepted line forms: an object, whose extra `confidence` key is ignored,
  // and an array read by position as text, x, y, width, height. The number 1e-2 must come out as
  // 0.01.
  const auto result =
      bridge_ocr(helper("echo '[{\"text\":\"Invoice 42\",\"x\":0.1,\"y\":0.9,\"width\":0.5,\"height\":0.02,"
                        "\"confidence\":0.98}, [\"Total\", 1, 0, 0.25, 1e-2]]'"),
                 std::string("\xFF\xD8\xFFpage\0bytes", 14));
  ASSERT_TRUE(result.has_value()) << result.error().detail;
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0], (OcrLine{"Invoice 42", 0.1f, 0.9f, 0.5f, 0.02f}));
  EXPECT_EQ((*result)[1], (OcrLine{"Total", 1.0f, 0.0f, 0.25f, 0.01f}));
  // The explicit length keeps the zero byte inside the page and the one that ends the literal: 3 +
  // 4 + 1 + 5 + 1 = 14. Without it the string would end after "page".
  EXPECT_EQ(tolv_test::read_file(fakes.file("seen.jpg")), std::string("\xFF\xD8\xFFpage\0bytes", 14));
  const std::string args = tolv_test::read_file(fakes.file("args"));
  ASSERT_EQ(args.rfind("ocr\n", 0), 0u);
  // The recorded text is "ocr", a newline, the path and a last newline. Skipping 4 characters and
  // taking 5 fewer than the whole leaves the bare path.
  EXPECT_FALSE(fs::exists(args.substr(4, args.size() - 5)));
}

TEST_F(HelperOcr, OutcomesOfTheRunAndTheReply) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;  // empty: an empty list
    std::string detail_part;
  };
  // The first three helpers exit normally, so their outcome depends on the reply alone. In the
  // failing run the error output is kept as written, with its trailing space and newline. The
  // sleeping script uses exec so that the sleep replaces the shell and stopping the program leaves
  // no child behind.
  const Case cases[] = {
      {"empty array", "echo '[]'", "", ""},
      {"line without height", "echo '[{\"text\":\"a\",\"x\":0,\"y\":0,\"width\":1}]'",
       "Could not parse OCR output.", "missing field `height`"},
      {"x as a string", "echo '[{\"text\":\"a\",\"x\":\"0\",\"y\":0,\"width\":1,\"height\":1}]'",
       "Could not parse OCR output.", "invalid type: string, expected f32"},
      {"exit 1", "echo 'vision failed ' >&2; exit 1", "On-device OCR did not complete.", "vision failed \n"},
      {"time-out", "exec sleep 30", "On-device OCR did not complete.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = bridge_ocr(helper(c.body), "\xFF\xD8\xFF");
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->empty());
      // A page without text is a success with no lines, so the error checks below do not apply.
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    // Only a part is compared, since the detail may hold more, such as a position in the reply.
    EXPECT_NE(result.error().detail.find(c.detail_part), std::string::npos) << result.error().detail;
    EXPECT_TRUE(result.error().before_effect);
    EXPECT_EQ(result.error().kind, ErrorKind::ScanTransfer);
  }
}

class HelperListing : public ::testing::Test {
 protected:
  RouteInventory list(const std::string& reply) {
    AppleBridge bridge;
    // A wrong subcommand makes the script exit with 9 before it prints anything. The quoted
    // heredoc marker stops the shell from expanding anything in the reply.
    bridge.program =
        fakes.add("bridge", "[ \"$1\" = list-scanners ] || exit 9\ncat <<'JSON'\n" + reply + "\nJSON\n");
    return list_ica_scanners(bridge, 2s);
  }
  tolv_test::FakePrograms fakes;
};

TEST_F(HelperListing, UsbScannerRoute) {
  // The two ids are decimal here and hexadecimal in the note: 1452 is 05AC, and 4 is padded to
  // 0004.
  const auto inventory =
      list(R"([{"name":"Desk Scan","uuid":"0000A1B2-C3D4-E5F6-0000-123456789ABC","transport":"usb",)"
           R"("usb_vendor_id":1452,"usb_product_id":4,"location":"USB port 2"}])");
  EXPECT_TRUE(inventory.issues.empty());
  ASSERT_EQ(inventory.routes.size(), 1u);
  const DeviceRoute& r = inventory.routes[0];
  // The URI and the backend token keep the helper's spelling of the UUID, while the route id and
  // the device UUID are lower-cased.
  EXPECT_EQ(r.uri, "apple-ica://0000A1B2-C3D4-E5F6-0000-123456789ABC");
  EXPECT_EQ(r.id, "apple-ica://0000a1b2-c3d4-e5f6-0000-123456789abc");
  EXPECT_EQ(r.backend_token, "0000A1B2-C3D4-E5F6-0000-123456789ABC");
  EXPECT_EQ(r.device_uuid, "0000a1b2-c3d4-e5f6-0000-123456789abc");
  EXPECT_EQ(r.kind, DeviceKind::Scanner);
  EXPECT_EQ(r.adapter, ExecutionAdapter::AppleIca);
  EXPECT_EQ(r.families, (std::vector<RouteFamily>{RouteFamily::Usb, RouteFamily::System}));
  EXPECT_EQ(r.display_name, "Desk Scan");
  EXPECT_EQ(r.make_and_model, "Desk Scan");
  EXPECT_EQ(r.source_label, "macOS USB Scanner (ICA)");
  EXPECT_EQ(r.source_uri, "USB port 2");
  EXPECT_EQ(r.proof_type, "macOS ImageCaptureCore ICScannerDevice");
  EXPECT_EQ(r.reachability, Reachability::OnlineNow);
  EXPECT_TRUE(r.execution_ready);
  EXPECT_EQ(r.priority, 14);
  // The time comes from the clock, so only its format can be checked.
  EXPECT_TRUE(parse_rfc3339(r.checked_at).has_value());
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{"macOS ImageCaptureCore (usb transport).", "USB VID:PID 05AC:0004"}));
  ASSERT_TRUE(r.scan_caps.has_value());
  EXPECT_EQ(r.scan_caps->sources, (std::vector<std::string>{"Platen", "Feeder"}));
  EXPECT_EQ(r.scan_caps->resolutions, (std::vector<std::uint32_t>{150, 200, 300, 600}));
  EXPECT_EQ(r.scan_caps->color_modes, (std::vector<std::string>{"RGB24", "Grayscale8", "BlackAndWhite1"}));
  EXPECT_TRUE(r.scan_caps->current);
}

TEST_F(HelperListing, KeysFamiliesAndNotes) {
  // Without a UUID the name becomes the key of the route. The second entry has a product id but a
  // null vendor id, so it gets no VID:PID note. The repeated first entry is kept, which gives four
  // routes.
  const auto inventory = list(R"([
    {"name":"Office MFP","transport":"bonjour"},
    {"name":"Loud","uuid":"NOT-A-UUID","transport":"USB","usb_vendor_id":null,"usb_product_id":4},
    {"name":"Neg","transport":"usb","usb_vendor_id":-1,"usb_product_id":65536},
    {"name":"Office MFP","transport":"bonjour"}
  ])");
  ASSERT_EQ(inventory.routes.size(), 4u);
  const auto& net = inventory.routes[0];
  EXPECT_EQ(net.uri, "apple-ica://Office MFP");
  EXPECT_EQ(net.backend_token, "Office MFP");
  EXPECT_EQ(net.device_uuid, std::nullopt);
  EXPECT_EQ(net.families, (std::vector<RouteFamily>{RouteFamily::System, RouteFamily::AirScan}));
  EXPECT_EQ(net.priority, 32);
  EXPECT_EQ(net.source_label, "macOS ImageCaptureCore");
  EXPECT_EQ(net.notes, std::vector<std::string>{"macOS ImageCaptureCore (bonjour transport)."});
  const auto& loud = inventory.routes[1];
  EXPECT_EQ(loud.uri, "apple-ica://NOT-A-UUID");
  EXPECT_EQ(loud.id, "apple-ica://not-a-uuid");
  EXPECT_EQ(loud.priority, 32);  // "USB" is not "usb"
  EXPECT_EQ(loud.notes.size(), 1u);
  // The ids are not cut to 16 bits: -1 prints as 64 bits of ones and 65536 as 10000, so four
  // digits are a minimum width.
  EXPECT_EQ(inventory.routes[2].notes[1], "USB VID:PID FFFFFFFFFFFFFFFF:10000");
  EXPECT_EQ(inventory.routes[3].id, net.id);  // the discovery merge decides
}

TEST_F(HelperListing, EveryFailureGivesNothing) {
  EXPECT_TRUE(list("not json").routes.empty());
  // Valid JSON is not enough: an entry that has a name but no transport gives no route.
  EXPECT_TRUE(list(R"([{"name":"x"}])").routes.empty());
  AppleBridge slow;
  slow.program = fakes.add("slow", "exec sleep 30");
  // The limit passed here ends the run long before the 30 seconds are over.
  const auto timed_out = list_ica_scanners(slow, 200ms);
  EXPECT_TRUE(timed_out.routes.empty());
  EXPECT_TRUE(timed_out.issues.empty());
  EXPECT_TRUE(list_ica_scanners(AppleBridge::system(), 1s).routes.empty());
}

}  // namespace
}  // namespace tolv
