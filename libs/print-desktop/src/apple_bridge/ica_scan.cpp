/*
 * Runs one scan through the helper program into a private temporary folder and returns the page
 * bytes in memory. A run that ends in time with exit code 0 is read through its JSON reply, which
 * names the page files in order. After any other run the folder itself is searched for usable
 * pages, and only when none is found does the error text decide which failure is reported. Both
 * paths keep to the same page count and byte budget, and both read while the folder guard is still
 * alive.
 */
#include <algorithm>

#include "apple_bridge/bridge_run.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_desktop/files/numeric_name.hpp"
#include "print_desktop/files/private_dir.hpp"
#include "print_desktop/files/temp_guards.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMostPages = 200;
constexpr std::uint64_t kPageBudget = 268435456;  // all pages together, 256 MiB
constexpr std::size_t kSmallestSalvagedPage = 17;
constexpr std::uint64_t kShortestScanSecs = 15;
constexpr std::uint64_t kLongestScanSecs = 1800;
constexpr std::size_t kReplyLimit = 1048576;
constexpr std::size_t kStderrLimit = 65536;
constexpr std::string_view kSessionFailures[] = {"not found", "open scanner session",
                                                 "feeder is not available", "select scanner input unit"};

// Looks only at the two ends: the JPEG start bytes and the end-of-image marker, which a page cut
// off while being written normally lacks. The size test comes first so that size() - 2 cannot wrap
// on a very short file.
bool looks_like_whole_jpeg(const std::string& bytes) {
  return bytes.size() >= kSmallestSalvagedPage && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0 &&
         bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

}  // namespace

// The order is whatever the directory gives, so a caller that needs page order must sort. A folder
// that cannot be opened gives an empty list, and an error midway keeps the files found so far.
std::vector<std::filesystem::path> list_regular_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    return files;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    std::error_code entry_error;
    const auto status = std::filesystem::status(it->path(), entry_error);
    if (!entry_error && std::filesystem::is_regular_file(status)) {
      files.push_back(folder / it->path().filename());
    }
  }
  return files;
}

Result<IcaScanResult> ica_scan(std::string_view scanner, const ScanTicket& ticket) {
  return ica_scan(AppleBridge::system(), scanner, ticket);
}

Result<IcaScanResult> ica_scan(const AppleBridge& bridge, std::string_view scanner,
                               const ScanTicket& ticket) {
  if (!bridge.available()) {
    return fail(error_record_new(ErrorKind::HelperMissing, "macOS ImageCaptureCore bridge is unavailable.",
                                 bridge::kNotFoundDetail));
  }
  auto made = make_private_temp_dir("marlowtide-ica-scan");
  if (!made) {
    return fail(error_record_with_detail(
        ErrorKind::HelperMissing, "Failed to launch macOS ImageCaptureCore scanner.", made.error().text));
  }
  const TempDirGuard folder(*made);
  // A ticket asking for 5 s gets 15 s and one asking for 7200 s gets 1800 s; helper_command may
  // shorten this further.
  const auto timeout =
      std::chrono::seconds(std::clamp(ticket.timeout_secs, kShortestScanSecs, kLongestScanSecs));
  const auto run = run_command(bridge::helper_command(
      bridge,
      {"ica-scan", "--device", std::string(scanner), "--output-dir", folder.path().string(), "--source",
       ticket.source, "--resolution", std::to_string(ticket.resolution), "--color-mode", ticket.color_mode,
       "--page-size", ticket.page_size},
      timeout, kReplyLimit, kStderrLimit));
  if (!run) {
    return fail(error_record_with_detail(
        ErrorKind::HelperMissing, "Failed to launch macOS ImageCaptureCore scanner.", run.error().text));
  }

  IcaScanResult result;
  std::uint64_t total = 0;
  if (!run->timed_out && run->exit_code == 0) {
    auto reply = parse_ica_scan_json(run->stdout_bytes);
    if (!reply) {
      return fail(error_record_with_detail_stop(
          ErrorKind::ScanTransfer, "Could not parse macOS scanner output.", reply.error().description));
    }
    bool stopped_early = false;
    for (const std::string& page : reply->pages) {
      // Testing the total before the read keeps kPageBudget - total above zero. After 200 MiB of
      // pages the next file may take at most 56 MiB.
      if (result.pages.size() >= kMostPages || total >= kPageBudget) {
        stopped_early = true;
        break;
      }
      auto bytes = read_file_in_dir_capped(folder.path(), page, kPageBudget - total);
      // A page that cannot be read ends the loop instead of being skipped, so the result has no
      // gap: if page 3 of 5 fails, pages 1 and 2 are returned and marked partial.
      if (!bytes || bytes->empty()) {
        stopped_early = true;
        break;
      }
      total += bytes->size();
      result.pages.push_back(std::move(*bytes));
    }
    if (result.pages.empty()) {
      return fail(error_record_new_stop(ErrorKind::ScanTransfer,
                                        "Scanner completed without returning any image data.",
                                        "0 bytes from ica-scan"));
    }
    result.partial = reply->partial || stopped_early;
    result.actual_duplex = reply->actual_duplex;
    result.actual_dpi = reply->actual_dpi;
    return result;
  }

  // The run failed: keep whatever whole JPEG pages it left, in page-number order.
  std::vector<std::filesystem::path> files = list_regular_files(folder.path());
  sort_by_numeric_name(files);
  for (const auto& file : files) {
    if (result.pages.size() >= kMostPages || total >= kPageBudget) {
      break;
    }
    auto bytes = read_file_in_dir_capped(folder.path(), file, kPageBudget - total);
    // Here a bad file is passed over, not a reason to stop, since the folder may hold a
    // half-written page beside whole ones.
    if (!bytes || !looks_like_whole_jpeg(*bytes)) {
      continue;
    }
    total += bytes->size();
    result.pages.push_back(std::move(*bytes));
  }
  if (!result.pages.empty()) {
    // Salvaged pages are always partial, and the duplex and resolution fields keep their defaults
    // because no reply was read.
    result.partial = true;
    return result;
  }
  const std::string error_output(trim_white_space(to_valid_utf8(run->stderr_bytes)));
  // The helper's error text is the only sign of where the run failed. The match is a
  // case-sensitive substring search, so the listed phrases must agree with the helper's wording.
  const bool session_failure =
      std::any_of(std::begin(kSessionFailures), std::end(kSessionFailures),
                  [&](std::string_view text) { return error_output.find(text) != std::string::npos; });
  if (session_failure) {
    return fail(error_record_with_detail(
        ErrorKind::ConnectOrTls, "Could not start scan on macOS ImageCaptureCore device.", error_output));
  }
  return fail(error_record_with_detail_stop(
      ErrorKind::ScanTransfer, "macOS ImageCaptureCore capture stopped unexpectedly.", error_output));
}

}  // namespace tolv
