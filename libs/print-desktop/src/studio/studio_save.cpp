#include "print_desktop/studio/studio_save.hpp"

#include <fmt/format.h>

#include "print_core/document/pdf_optimiser.hpp"
#include "print_core/document/save_output.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/searchable_pdf.hpp"
#include "print_core/sanitize/support_ref.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

enum class BatchFormat { Pdf, Tiff, Jpeg };

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Case is ignored, blanks are not: " pdf" names no PDF.
BatchFormat batch_format(std::string_view format) {
  if (ascii_iequals(format, "pdf")) return BatchFormat::Pdf;
  if (ascii_iequals(format, "tif") || ascii_iequals(format, "tiff")) return BatchFormat::Tiff;
  return BatchFormat::Jpeg;
}

struct Written {
  std::vector<std::string> paths;
  std::size_t saved_count = 0;
  std::string notes;
  bool partial = false;
};

Result<Written, std::string> save_pdf(const std::vector<std::string>& images, const ScanTicket& ticket,
                                      const std::filesystem::path& folder, const AppleBridge& bridge) {
  Written written;
  std::vector<std::string> pages;
  std::uint32_t resolution = ticket.resolution;
  if (ticket.compress_pdf) {
    OptimizedPages optimized = optimize_scan_pdf_images(images, ticket.resolution);
    pages = std::move(optimized.pages);
    resolution = optimized.resolution_dpi;
    written.notes += " " + optimized.note;
  } else {
    pages = images;
  }
  Result<std::string> pdf = std::string();
  if (ticket.ocr_searchable_pdf) {
    std::vector<std::vector<OcrLine>> lines;
    std::size_t total = 0;
    for (const std::string& image : images) {  // the held images, not optimised ones
      auto ocr = bridge_ocr(bridge, image);
      lines.push_back(ocr ? std::move(ocr).value() : std::vector<OcrLine>{});
      total += lines.back().size();
    }
    if (total > 0) written.notes += fmt::format(" Embedded {} searchable OCR lines.", total);
    pdf = assemble_searchable_pdf(pages, lines, resolution, false);
  } else {
    pdf = assemble_pdf_from_jpeg_pages(pages, resolution, false);
  }
  if (!pdf) return fail(pdf.error().message);
  auto saved = save_scan_output(folder, ticket.file_name, "pdf", byte_view(*pdf));
  if (!saved) return fail(saved.error().message);
  written.paths.push_back(saved->string());
  written.saved_count = images.size();
  return written;
}

Written save_per_page(const std::vector<std::string>& images, const ScanTicket& ticket,
                      const std::filesystem::path& folder, bool tiff) {
  Written written;
  std::size_t failures = 0;
  const std::size_t n = images.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string base = n == 1 ? ticket.file_name : fmt::format("{}-page-{}", ticket.file_name, i + 1);
    const ByteView stored = byte_view(images[i]);
    Result<std::filesystem::path> saved = std::filesystem::path();
    std::vector<std::uint8_t> converted;
    bool as_tiff = false;
    if (tiff) {
      auto encoded = encode_page_as_tiff(stored);
      if (encoded) {
        converted = std::move(encoded).value();
        as_tiff = true;
      } else if (written.notes.find("JPEG fallback") == std::string::npos) {
        written.notes += " (TIFF conversion failed for one or more pages; preserved as JPEG fallback.)";
      }
    }
    saved = as_tiff ? save_scan_output(folder, base, "tif", ByteView(converted))
                    : save_scan_output(folder, base, "jpg", stored);
    if (saved) {
      written.paths.push_back(saved->string());
    } else {
      ++failures;
    }
  }
  written.saved_count = written.paths.size();
  if (failures > 0 && !written.paths.empty()) {
    written.notes += fmt::format(" ({} of {} page(s) failed to save \u2014 please review.)", failures, n);
    written.partial = true;
  }
  return written;
}

}  // namespace

Result<StudioSaveOutcome, std::string> save_studio_batch(
    const std::vector<std::string>& images, const ScanTicket& ticket, const std::filesystem::path& folder,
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
  receipt.page_count = images.size();
  if (written.partial) receipt.support_ref = new_support_ref();
  receipt.created_at = now_rfc3339();
  if (jobs_path) {
    (void)append_receipt(*jobs_path, receipt);  // a log that cannot be written loses only the line
  }
  const bool clear = receipt.outcome == AttemptStatus::Saved && !receipt.output_paths.empty();
  return StudioSaveOutcome{.receipt = std::move(receipt), .clear_pages = clear};
}

}  // namespace tolv
