/*
 * Saves the held pages as one PDF or as one file a page, and makes the receipt for that save. The
 * ticket's format picks the path; both paths yield the written files, a count and notes, which the
 * receipt then takes over. A PDF succeeds or fails as a whole, while separate files can succeed in
 * part. Only a full save tells the caller to clear its pages, so after a partial one they can
 * still be saved again.
 */
#include "print_desktop/studio/studio_save.hpp"

#include <fmt/format.h>

#include "print_core/document/image_decode.hpp"
#include "print_core/document/pdf_optimiser.hpp"
#include "print_core/document/save_output.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/searchable_pdf.hpp"
#include "print_core/sanitize/support_ref.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

enum class BatchFormat { Pdf, Tiff, Jpeg };

// Case is ignored, blanks are not: " pdf" names no PDF.
BatchFormat batch_format(std::string_view format) {
  if (equals_ascii_ci(format, "pdf")) return BatchFormat::Pdf;
  if (equals_ascii_ci(format, "tif") || equals_ascii_ci(format, "tiff")) return BatchFormat::Tiff;
  // Any other format, even "png" or an empty one, means a file for each page with its stored
  // bytes.
  return BatchFormat::Jpeg;
}

struct Written {
  std::vector<std::string> paths;
  std::size_t saved_count = 0;
  // Follows the full stop of the receipt's summary directly, so each piece added must begin with a
  // blank.
  std::string notes;
  bool partial = false;
};

// The extension of what a page holds: a capture asks for JPEG, but a scanner may answer PNG or
// TIFF, and the stored bytes are written unchanged.
std::string_view stored_extension(ByteView bytes) {
  // Bytes of no recognised format are treated as JPEG and get "jpg".
  switch (sniff_image_format(bytes).value_or(ImageFormat::Jpeg)) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Tiff:
      return "tif";
    default:
      return "jpg";
  }
}

// The PDF goes to its file as it is made, so the save holds no copy of the pages nor of the
// file beside the held pages.
Result<std::filesystem::path> save_pdf_plan(const ScanPdfPlan& plan, const ScanTicket& ticket,
                                            const std::filesystem::path& folder_path) {
  auto folder = open_scan_output_folder(folder_path);
  if (!folder) return fail(std::move(folder).error());
  const auto write = [&plan](int fd) {
    // write_to reports only true or false, so the callback keeps the error code of the failed
    // piece here and returns false to stop the writing.
    int error = 0;
    const bool written = plan.write_to([&](std::string_view piece) {
      error = write_all_to_fd(fd, piece);
      return error == 0;
    });
    return written ? 0 : error;
  };
  return save_scan_output_written(*folder, ticket.file_name, "pdf", write);
}

Result<Written, std::string> save_pdf(const std::vector<SharedBytes>& images, const ScanTicket& ticket,
                                      const std::filesystem::path& folder, const AppleBridge& bridge) {
  Written written;
  std::vector<std::string_view> pages;
  for (const SharedBytes& image : images) pages.push_back(image.view());
  std::uint32_t resolution = ticket.resolution;
  // Declared outside the branch because pages will hold views into it; it has to live as long as
  // those views are used.
  OptimizedPages optimized;
  if (ticket.compress_pdf) {
    // The optimiser is given its own copies, which are released at the end of this block, before
    // the PDF is planned.
    const std::vector<std::string> held(pages.begin(), pages.end());
    optimized = optimize_scan_pdf_images(held, ticket.resolution);
    pages = page_views(optimized.pages);
    // A page's printed size is its pixels divided by the resolution, so the optimised pixels must
    // go with the resolution returned for them.
    resolution = optimized.resolution_dpi;
    written.notes += " " + optimized.note;
  }
  // A lambda called on the spot, so that either kind of plan can initialise one variable through
  // an early return.
  auto plan = [&]() -> Result<ScanPdfPlan> {
    if (!ticket.ocr_searchable_pdf) return plan_pdf_from_jpeg_pages(pages, resolution, false);
    std::vector<std::vector<OcrLine>> lines;
    std::size_t total = 0;
    for (const SharedBytes& image : images) {  // the held images, not optimised ones
      auto ocr = bridge_ocr(bridge, image.view());
      // A page whose recognition fails gets an empty entry, which keeps lines and pages matched by
      // index and costs only that page's searchable text.
      lines.push_back(ocr ? std::move(ocr).value() : std::vector<OcrLine>{});
      total += lines.back().size();
    }
    if (total > 0) written.notes += fmt::format(" Embedded {} searchable OCR lines.", total);
    return plan_searchable_pdf(pages, lines, resolution, false);
  }();
  if (!plan) return fail(plan.error().message);
  auto saved = save_pdf_plan(*plan, ticket, folder);
  if (!saved) return fail(saved.error().message);
  written.paths.push_back(saved->string());
  written.saved_count = images.size();
  return written;
}

// A failed page does not stop the others, so the result may hold fewer paths than there were
// images.
Written save_per_page(const std::vector<SharedBytes>& images, const ScanTicket& ticket,
                      const std::filesystem::path& folder_path, bool tiff) {
  Written written;
  std::size_t failures = 0;
  const std::size_t n = images.size();
  // One folder for the whole batch; when it cannot be opened no page can be written.
  auto folder = open_scan_output_folder(folder_path);
  for (std::size_t i = 0; i < n; ++i) {
    // A single page keeps the plain name, while three pages named "scan" become scan-page-1 to
    // scan-page-3. The number is the page's place in the batch, so a failed page leaves a gap in
    // the names.
    const std::string base = n == 1 ? ticket.file_name : fmt::format("{}-page-{}", ticket.file_name, i + 1);
    const ByteView stored = byte_view(images[i].view());
    Result<std::filesystem::path> saved = std::filesystem::path();
    std::vector<std::uint8_t> converted;
    bool as_tiff = false;
    if (tiff) {
      auto encoded = encode_page_as_tiff(stored);
      if (encoded) {
        converted = std::move(encoded).value();
        as_tiff = true;
      } else if (written.notes.find("JPEG fallback") == std::string::npos) {
        // Added once for the batch. The words "JPEG fallback" are also what the test above
        // searches for, so both must change together.
        written.notes += " (TIFF conversion failed for one or more pages; preserved as JPEG fallback.)";
      }
    }
    if (!folder) {
      ++failures;
      continue;
    }
    // A page that was not converted is written as stored, under the extension that matches its
    // bytes.
    saved = as_tiff ? save_scan_output(*folder, base, "tif", ByteView(converted))
                    : save_scan_output(*folder, base, stored_extension(stored), stored);
    if (saved) {
      written.paths.push_back(saved->string());
    } else {
      ++failures;
    }
  }
  written.saved_count = written.paths.size();
  // When nothing was saved, partial stays false; the caller sees the empty path list and reports
  // an error instead of a receipt.
  if (failures > 0 && !written.paths.empty()) {
    written.notes += fmt::format(" ({} of {} page(s) failed to save \u2014 please review.)", failures, n);
    written.partial = true;
  }
  return written;
}

}  // namespace

Result<StudioSaveOutcome, std::string> save_studio_batch(
    const std::vector<SharedBytes>& images, const ScanTicket& ticket, const std::filesystem::path& folder,
    std::string device_name, std::string device_id, const std::optional<std::filesystem::path>& jobs_path,
    const AppleBridge& bridge) {
  if (images.empty()) return fail(std::string("Dode Voruri has no pages to save."));
  Written written;
  const BatchFormat format = batch_format(ticket.format);
  if (format == BatchFormat::Pdf) {
    auto pdf = save_pdf(images, ticket, folder, bridge);
    if (!pdf) return fail(std::move(pdf).error());
    written = std::move(pdf).value();
  } else {
    written = save_per_page(images, ticket, folder, format == BatchFormat::Tiff);
    if (written.paths.empty()) return fail(std::string("Could not save scanned pages to disk."));
  }

  JobReceipt receipt;
  receipt.id = new_uuid_v4();
  receipt.kind = DeviceKind::Scanner;
  receipt.device_name = std::move(device_name);
  receipt.device_id = std::move(device_id);
  receipt.outcome = written.partial ? AttemptStatus::PartialSaved : AttemptStatus::Saved;
  receipt.summary = fmt::format("Saved {} page(s) from Dode Voruri.{}", written.saved_count, written.notes);
  receipt.output_paths = written.paths;
  // Counts the pages handed in, while the summary counts those saved: with one failure among 5
  // pages this is 5 and the summary says 4.
  receipt.page_count = images.size();
  if (written.partial) receipt.support_ref = new_support_ref();
  receipt.created_at = now_rfc3339();
  if (jobs_path) {
    (void)append_receipt(*jobs_path, receipt);  // a log that cannot be written loses only the line
  }
  // Worked out first, because the receipt is moved away in the return statement.
  const bool clear = receipt.outcome == AttemptStatus::Saved && !receipt.output_paths.empty();
  return StudioSaveOutcome{.receipt = std::move(receipt), .clear_pages = clear};
}

}  // namespace tolv
