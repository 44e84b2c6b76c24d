/*
 * Turns a PDF into a URF or PWG raster stream with the help of the helper program. The helper
 * writes raw pixel files into a private temporary folder and describes them in a JSON manifest on
 * its standard output. Each page is checked against its declared dimensions and the shared byte
 * budget, then kept in memory until all pages go to the encoder together. One bad page fails the
 * whole conversion, so a shortened document is never returned.
 */
#include <algorithm>

#include "apple_bridge/bridge_run.hpp"
#include "print_core/raster/raster_stream.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_desktop/files/private_dir.hpp"
#include "print_desktop/files/temp_guards.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLowestDpi = 150;
constexpr std::uint32_t kHighestDpi = 600;
constexpr auto kRasterTimeout = 45s;
constexpr std::size_t kManifestLimit = 2097152;
constexpr std::size_t kStderrLimit = 65536;
constexpr std::uint64_t kPixelBudget = 268435456;  // all pages together, 256 MiB

// Every failure after the availability check is reported with this one kind; the message and
// detail tell them apart.
ErrorRecord raster_error(std::string_view message, std::string detail) {
  return error_record_with_detail(ErrorKind::ConversionLimit, message, std::move(detail));
}

}  // namespace

Result<std::vector<std::uint8_t>> rasterize_pdf_with_helper(const std::filesystem::path& pdf,
                                                            std::string_view format, std::uint32_t dpi,
                                                            DuplexMode duplex, bool gray) {
  return rasterize_pdf_with_helper(AppleBridge::system(), pdf, format, dpi, duplex, gray);
}

Result<std::vector<std::uint8_t>> rasterize_pdf_with_helper(const AppleBridge& bridge,
                                                            const std::filesystem::path& pdf,
                                                            std::string_view format, std::uint32_t dpi,
                                                            DuplexMode duplex, bool gray) {
  // A request for 72 dpi becomes 150 and one for 1200 becomes 600. The encoded pages carry the
  // resolution given in the manifest, not this value.
  dpi = std::clamp(dpi, kLowestDpi, kHighestDpi);
  if (!bridge.available()) {
    return fail(error_record_new(ErrorKind::HelperMissing,
                                 "Native PDF rasterizer is unavailable on this platform.",
                                 bridge::kNotFoundDetail));
  }
  auto made = make_private_temp_dir("marlowtide-raster");
  if (!made) {
    return fail(
        raster_error("Failed to create private temp directory for PDF rasterization.", made.error().text));
  }
  const TempDirGuard folder(*made);

  const auto run = run_command(bridge::helper_command(
      bridge,
      {"pdf-raster", pdf.string(), folder.path().string(), std::to_string(dpi), gray ? "gray" : "rgb"},
      kRasterTimeout, kManifestLimit, kStderrLimit));
  if (!run) {
    return fail(raster_error("Failed to start PDF rasterization.", run.error().text));
  }
  if (run->timed_out || run->exit_code != 0) {
    return fail(raster_error("Could not rasterize PDF pages for this printer.",
                             "pdf-raster exit=" + format_exit_code(run->exit_code) +
                                 " stderr=" + to_valid_utf8(run->stderr_bytes)));
  }
  // A manifest cut off at its cap is never read, even when what is left happens to parse.
  if (run->stdout_truncated) {
    return fail(raster_error("Rasterizer returned invalid manifest.",
                             "manifest exceeded " + std::to_string(kManifestLimit) + " bytes"));
  }
  auto manifest = parse_raster_manifest_json(run->stdout_bytes);
  if (!manifest) {
    return fail(raster_error("Rasterizer returned invalid manifest.", manifest.error().description));
  }

  std::vector<RasterPage> pages;
  std::uint64_t total = 0;
  for (const RasterPageJson& page : manifest->pages) {
    // Only the exact name "gray" means one byte per pixel; any other colour space is counted as
    // three.
    const bool one_channel = page.color_space == "gray";
    std::uint64_t expected = 0;
    // An A4 page of 2480 x 3508 pixels in colour needs 26099520 bytes. Width and height are 32-bit
    // values whose product fits 64 bits, but the factor of three can still overflow, and a wrapped
    // count would slip under the budget.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(page.width),
                               static_cast<std::uint64_t>(page.height), &expected) ||
        __builtin_mul_overflow(expected, static_cast<std::uint64_t>(one_channel ? 1 : 3), &expected)) {
      return fail(
          raster_error("PDF page dimensions exceeded safe raster limits.", "raster byte count overflow"));
    }
    // The comparison keeps the subtraction from wrapping below zero. With colour pages of 26099520
    // bytes each, ten fit the budget and the eleventh is refused.
    const std::uint64_t remaining = total >= kPixelBudget ? 0 : kPixelBudget - total;
    // Zero is refused as well, which rejects a page with no width or no height. The budget is
    // tested on the declared size, before the file is read.
    if (expected == 0 || expected > remaining) {
      return fail(
          raster_error("PDF raster stream exceeded the 256 MiB safety limit. Print via OS CUPS queue or in "
                       "smaller page ranges.",
                       "raster aggregate byte cap exceeded"));
    }
    // The cap is what remains of the budget, not the declared size, so a file somewhat too long is
    // still read and then reported as a mismatch below.
    auto bytes = read_file_in_dir_capped(folder.path(), page.file, remaining);
    if (!bytes) {
      return fail(raster_error("Rasterizer returned an invalid or oversized page file.",
                               "manifest file invalid or outside tmp_dir"));
    }
    // The size must match exactly: the encoder receives width, height and pixels together, and a
    // short buffer would hold less than the dimensions promise.
    if (bytes->size() != expected) {
      return fail(raster_error(
          "Rasterized page dimensions did not match raw pixel buffer.",
          "raw len " + std::to_string(bytes->size()) + " != expected " + std::to_string(expected)));
    }
    RasterPage raster;
    raster.pixels.assign(bytes->begin(), bytes->end());
    raster.width = page.width;
    raster.height = page.height;
    raster.resolution_dpi = page.dpi;
    raster.gray = one_channel;
    pages.push_back(std::move(raster));
    // Counts accepted pages only; since each was at most the remainder, the total never passes the
    // budget.
    total += expected;
  }
  if (pages.empty()) {
    return fail(raster_error("PDF contained zero renderable pages.", "0 pages"));
  }
  // The name is compared without regard to ASCII case. Every format other than URF gets PWG
  // raster, and an unknown one is not refused.
  if (ascii_lowercase(format) == "image/urf") {
    return encode_urf(pages, duplex);
  }
  return encode_pwg_raster(pages, duplex);
}

}  // namespace tolv
