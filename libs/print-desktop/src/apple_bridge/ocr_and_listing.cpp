/*
 * Recognises the text of a page image and lists scanners, each through one run of the helper
 * program with a JSON reply. Text recognition stages the page as a file in a private temporary
 * folder and reports every failure as an error record. Listing is more lenient: a failure gives an
 * empty inventory, and otherwise each scanner in the reply becomes a route marked online and
 * ready. The overloads without a bridge look the helper up again on each call.
 */
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "apple_bridge/bridge_run.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/time.hpp"
#include "print_desktop/files/private_dir.hpp"
#include "print_desktop/files/temp_guards.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr auto kOcrTimeout = 60s;
constexpr std::size_t kOcrReplyLimit = 8388608;
constexpr std::size_t kListReplyLimit = 1048576;
constexpr std::size_t kStderrLimit = 65536;
constexpr std::uint16_t kUsbScannerPriority = 14;
constexpr std::uint16_t kOtherScannerPriority = 32;

ErrorRecord ocr_error(std::string_view message, std::string detail) {
  return error_record_with_detail(ErrorKind::ScanTransfer, message, std::move(detail));
}

// Pads to at least four upper-case digits, so 1193 becomes "04A9". A negative id passes through
// the unsigned cast as 16 digits, which still fit the buffer with the closing null.
std::string usb_hex(std::int64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "%04" PRIX64, static_cast<std::uint64_t>(id));
  return text;
}

// These are fixed values given to every scanner alike; the listing reply carries no capabilities
// to take them from.
ScanCaps ica_scan_caps() {
  ScanCaps caps;
  caps.sources = {"Platen", "Feeder"};
  caps.feeder_duplex_supported = false;
  caps.formats = {"image/jpeg", "application/pdf"};
  caps.color_modes = {"RGB24", "Grayscale8", "BlackAndWhite1"};
  caps.resolutions = {150, 200, 300, 600};
  caps.page_sizes = {"automatic", "letter", "a4"};
  caps.current = true;
  return caps;
}

DeviceRoute ica_route(const IcaScannerJson& scanner, const std::string& checked_at) {
  // Only the exact text "usb" counts as USB; any other transport gets the AirScan family and the
  // other priority.
  const bool usb = scanner.transport == "usb";
  const std::string key = scanner.uuid ? *scanner.uuid : scanner.name;
  DeviceRoute route;
  route.uri = "apple-ica://" + key;
  route.id = ascii_lowercase(route.uri);
  route.kind = DeviceKind::Scanner;
  route.adapter = ExecutionAdapter::AppleIca;
  route.families = usb ? std::vector<RouteFamily>{RouteFamily::Usb, RouteFamily::System}
                       : std::vector<RouteFamily>{RouteFamily::System, RouteFamily::AirScan};
  route.backend_token = key;
  route.display_name = scanner.name;
  route.make_and_model = scanner.name;
  if (scanner.uuid) {
    route.device_uuid = normalize_uuid_urn(*scanner.uuid);
  }
  route.source_label = usb ? "macOS USB Scanner (ICA)" : "macOS ImageCaptureCore";
  route.source_uri = scanner.location;
  route.proof_type = "macOS ImageCaptureCore ICScannerDevice";
  route.reachability = Reachability::OnlineNow;
  route.execution_ready = true;
  route.priority = usb ? kUsbScannerPriority : kOtherScannerPriority;
  route.stale_generations = 0;
  route.checked_at = checked_at;
  route.scan_caps = ica_scan_caps();
  route.notes = {"macOS ImageCaptureCore (" + scanner.transport + " transport)."};
  // The note needs both ids; with only one of them present nothing is added.
  if (scanner.usb_vendor_id && scanner.usb_product_id) {
    route.notes.push_back("USB VID:PID " + usb_hex(*scanner.usb_vendor_id) + ":" +
                          usb_hex(*scanner.usb_product_id));
  }
  return route;
}

}  // namespace

Result<std::vector<OcrLine>> bridge_ocr(std::string_view page) {
  return bridge_ocr(AppleBridge::system(), page);
}

Result<std::vector<OcrLine>> bridge_ocr(const AppleBridge& bridge, std::string_view page) {
  if (!bridge.available()) {
    return fail(error_record_new(ErrorKind::HelperMissing, "On-device OCR is unavailable on this platform.",
                                 bridge::kNotFoundDetail));
  }
  auto made = make_private_temp_dir("marlowtide-ocr");
  if (!made) {
    return fail(ocr_error("On-device OCR failed to launch.", made.error().text));
  }
  // Declared outside the block so that the output outlives the folder guard, and the page is gone
  // before the reply is decoded.
  std::optional<CommandOutput> output;
  {
    // The page file lives only for the run.
    const TempDirGuard folder(*made);
    const auto page_file = folder.path() / "page.jpg";
    std::ofstream staged(page_file, std::ios::binary);
    staged.write(page.data(), static_cast<std::streamsize>(page.size()));
    staged.close();
    // The test must follow close(), which flushes what is still buffered, so a full disk shows up
    // only then. It also catches a file that could not be opened, since the stream stays in its
    // failed state.
    if (!staged) {
      return fail(ocr_error("On-device OCR failed to launch.", "could not write " + page_file.string()));
    }
    auto run = run_command(bridge::helper_command(bridge, {"ocr", page_file.string()}, kOcrTimeout,
                                                  kOcrReplyLimit, kStderrLimit));
    if (!run) {
      return fail(ocr_error("On-device OCR failed to launch.", run.error().text));
    }
    output = std::move(*run);
  }
  if (output->timed_out || output->exit_code != 0) {
    return fail(ocr_error("On-device OCR did not complete.", to_valid_utf8(output->stderr_bytes)));
  }
  // Checked before parsing, so a reply over the cap is reported by its size and not as a JSON
  // error at the cut.
  if (output->stdout_truncated) {
    return fail(ocr_error("Could not parse OCR output.",
                          "reply exceeded " + std::to_string(kOcrReplyLimit) + " bytes"));
  }
  auto lines = parse_ocr_lines_json(output->stdout_bytes);
  if (!lines) {
    return fail(ocr_error("Could not parse OCR output.", lines.error().description));
  }
  return std::move(*lines);
}

RouteInventory list_ica_scanners(std::chrono::nanoseconds timeout) {
  return list_ica_scanners(AppleBridge::system(), timeout);
}

RouteInventory list_ica_scanners(const AppleBridge& bridge, std::chrono::nanoseconds timeout) {
  if (!bridge.available()) {
    return {};
  }
  const auto run =
      run_command(bridge::helper_command(bridge, {"list-scanners"}, timeout, kListReplyLimit, kStderrLimit));
  // A failed launch, a timeout, a bad exit code and a reply over the cap all look to the caller
  // like a Mac with no scanners.
  if (!run || run->timed_out || run->exit_code != 0 || run->stdout_truncated) {
    return {};
  }
  const auto scanners = parse_ica_scanners_json(run->stdout_bytes);
  if (!scanners) {
    return {};
  }
  // Taken once, so all routes of one listing carry the same time.
  const std::string checked_at = now_rfc3339();
  RouteInventory inventory;
  for (const auto& scanner : *scanners) {
    inventory.routes.push_back(ica_route(scanner, checked_at));
  }
  return inventory;
}

}  // namespace tolv
