/*
 * Writes the pages of a capture to the ticket's folder and reports the paths, a note and whether
 * everything was written. save_scanned_pages lets choose_output pick between one PDF assembled
 * from all pages and separate files; the single SANE page is written directly. The helpers fill
 * one shared ScanSaveResult: remarks are appended to its note with a leading blank, while a failed
 * write or assembly replaces the note and clears all_saved. Failed writes do not end the work on
 * other pages, so a caller has to look at output_paths and all_saved together.
 */
#include "print_desktop/orchestrator/scan_save.hpp"

#include <fmt/format.h>

#include "print_core/document/image_decode.hpp"
#include "print_core/document/pdf_optimiser.hpp"
#include "print_core/document/save_output.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/searchable_pdf.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_desktop/gs/ghostscript.hpp"

namespace tolv {
namespace {

enum class Output { AssembledPdf, PerPage };

struct Choice {
  Output output = Output::PerPage;
  std::string extension;
};

bool is_jpeg_name(std::string_view f) { return f == "jpg" || f == "jpeg"; }
bool is_tiff_name(std::string_view f) { return f == "tif" || f == "tiff"; }

// For eSCL the ticket's "pdf" is not enough to assemble one: it also takes pages requested as
// "image/jpeg". If the scan was requested as "application/pdf", the same ticket falls through to
// the last return, and what the scanner sent is stored under a PDF name.
Choice choose_output(const ScanCapture& capture, std::string_view format) {
  switch (capture.adapter) {
    case ExecutionAdapter::Escl:
      if (format == "pdf" && capture.requested_format == "image/jpeg") return {Output::AssembledPdf, "pdf"};
      if (is_jpeg_name(format)) return {Output::PerPage, "jpg"};
      if (is_tiff_name(format)) return {Output::PerPage, "tiff"};
      // JPEG pages never get a PDF name, whatever the ticket's format says.
      if (capture.requested_format == "image/jpeg") return {Output::PerPage, "jpg"};
      return {Output::PerPage, "pdf"};
    case ExecutionAdapter::SystemScan:
      if (format == "pdf") return {Output::AssembledPdf, "pdf"};
      if (format == "png") return {Output::PerPage, "png"};
      if (is_tiff_name(format)) return {Output::PerPage, "tiff"};
      return {Output::PerPage, "jpg"};
    default:
      if (format == "pdf") return {Output::AssembledPdf, "pdf"};
      // The spelling matters: save_per_page converts macOS pages only when the extension is
      // exactly "tif". With "tiff" the unconverted bytes would be written under a TIFF name.
      if (is_tiff_name(format)) return {Output::PerPage, "tif"};
      return {Output::PerPage, "jpg"};
  }
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

// The page as written: back sides of a duplex capture are turned, unturned when that fails.
std::string turned_if_back_side(const std::string& page, std::size_t position, bool turn) {
  // Positions count from 0 with fronts and backs alternating, so 0 and 2 stay as they are while 1
  // and 3 are turned.
  if (!turn || position % 2 == 0) {
    return page;
  }
  auto turned = rotate_scanned_page(byte_view(page), 180);
  if (!turned) {
    return page;
  }
  return std::string(turned->begin(), turned->end());
}

void save_assembled_pdf(const ScanCapture& capture, const ScanTicket& ticket, const AppleBridge& bridge,
                        ScanSaveResult& result) {
  // The captured pages are assembled as they are unless the optimiser made new ones; they are
  // not copied, since a long scan holds hundreds of megabytes of them.
  const std::vector<std::string>* working = &capture.pages;
  std::uint32_t resolution = capture.resolution_dpi;
  // Declared at this level because `working` may point into it until the PDF is assembled.
  OptimizedPages optimized;
  if (ticket.compress_pdf) {
    optimized = optimize_scan_pdf_images(capture.pages, capture.resolution_dpi);
    working = &optimized.pages;
    // Pages and resolution have to change together, or the page size would: 2480 pixels at 300 dpi
    // and 1240 pixels at 150 dpi are both about 8.27 inches.
    resolution = optimized.resolution_dpi;
    result.note += " " + optimized.note;
  }
  Result<std::string> pdf = std::string();
  if (ticket.ocr_searchable_pdf) {
    std::vector<std::vector<OcrLine>> lines;
    std::size_t total = 0;
    // Back sides are turned for the recognition only. The assembler gets the pages unturned,
    // together with capture.duplex.
    const bool duplex = capture.adapter != ExecutionAdapter::SystemScan && capture.duplex;
    for (std::size_t i = 0; i < capture.pages.size(); ++i) {
      auto recognised = bridge_ocr(bridge, turned_if_back_side(capture.pages[i], i, duplex));
      // A page whose recognition fails adds an empty list, so lines[i] still belongs to page i and
      // the PDF is made without text for that page.
      lines.push_back(recognised ? std::move(*recognised) : std::vector<OcrLine>{});
      total += lines.back().size();
    }
    if (total > 0) {
      result.note += capture.adapter == ExecutionAdapter::Escl
                         ? fmt::format(" Searchable PDF ({} OCR text lines).", total)
                         : fmt::format(" Searchable PDF ({} OCR lines).", total);
    }
    pdf = assemble_searchable_pdf(*working, lines, resolution, capture.duplex);
  } else {
    pdf = assemble_pdf_from_jpeg_pages(*working, resolution, capture.duplex);
  }

  if (pdf) {
    auto saved = save_scan_output(ticket.output_dir, ticket.file_name, "pdf", byte_view(*pdf));
    if (saved) {
      result.output_paths.push_back(path_text(*saved));
    } else {
      result.all_saved = false;
      // Replaces the remarks about compression and recognition, which described a PDF that was not
      // written.
      result.note = saved.error().message;
    }
    return;
  }
  // The pages are kept as the scanner sent them rather than lost with the PDF. When not one of
  // them could be written either, nothing was preserved: the note is the saver's message.
  result.all_saved = false;
  std::string write_failure;
  // A page that cannot be written does not stop the next one. write_failure keeps the latest
  // message and becomes the note only if no page at all was written; with two of three written,
  // the assembly note stays.
  const auto keep = [&](const std::string& base, const std::string& page) {
    auto saved = save_scan_output(ticket.output_dir, base, "jpg", byte_view(page));
    if (saved) {
      result.output_paths.push_back(path_text(*saved));
    } else {
      write_failure = saved.error().message;
    }
  };
  if (capture.adapter == ExecutionAdapter::SystemScan) {
    result.note = "PDF assembly failed; preserved raw JPEG page instead.";
    keep(ticket.file_name, capture.pages[0]);
  } else {
    result.note = "PDF assembly failed; preserved raw JPEG pages instead.";
    for (std::size_t i = 0; i < capture.pages.size(); ++i) {
      keep(fmt::format("{}-page-{}", ticket.file_name, i + 1), capture.pages[i]);
    }
  }
  if (result.output_paths.empty()) {
    result.note = write_failure;
  }
}

void save_per_page(const ScanCapture& capture, const ScanTicket& ticket, const std::string& extension,
                   ScanSaveResult& result) {
  const std::size_t count = capture.pages.size();
  const bool apple = capture.adapter == ExecutionAdapter::AppleIca;
  // Turning applies to image pages. An eSCL capture requested in another format may hold whole
  // documents, where an odd position says nothing about a back side.
  const bool turn =
      capture.duplex &&
      (apple || (capture.adapter == ExecutionAdapter::Escl && capture.requested_format == "image/jpeg"));
  for (std::size_t i = 0; i < count; ++i) {
    // A single page keeps the plain name; three pages named "scan" become scan-page-1 to
    // scan-page-3.
    const std::string base =
        count == 1 ? ticket.file_name : fmt::format("{}-page-{}", ticket.file_name, i + 1);
    std::string bytes = turned_if_back_side(capture.pages[i], i, turn);
    std::string page_extension = extension;
    if (apple && extension == "tif") {
      auto tiff = encode_page_as_tiff(byte_view(bytes));
      if (tiff) {
        bytes.assign(tiff->begin(), tiff->end());
      } else {
        // The fallback is decided page by page, so one capture can end up with both .tif and .jpg
        // files. The search in the note keeps the remark from being repeated for each such page.
        page_extension = "jpg";
        if (result.note.find("JPEG fallback") == std::string::npos) {
          result.note += " (TIFF conversion failed for one or more pages; preserved as JPEG fallback.)";
        }
      }
    }
    auto saved = save_scan_output(ticket.output_dir, base, page_extension, byte_view(bytes));
    if (!saved) {
      result.all_saved = false;
      // A failed write overwrites earlier remarks, and later pages may append to its message.
      result.note = saved.error().message;
      continue;
    }
    const std::string path = path_text(*saved);
    // Has to follow the save, because Ghostscript works on the file on disk.
    if (capture.adapter == ExecutionAdapter::Escl && page_extension == "pdf" && ticket.compress_pdf) {
      result.note += ghostscript_step_note(path);
    }
    result.output_paths.push_back(path);
  }
}

}  // namespace

// The text starts with a blank so that it can be appended to a note. A missing Ghostscript is not
// a failure: the PDF stays as it was saved.
std::string ghostscript_step_note(const std::string& pdf_path) {
  if (!probe_ghostscript()) {
    return " Saved raw firmware PDF (install optional external Ghostscript separately to recompress firmware "
           "PDFs).";
  }
  return " " + compress_pdf_with_ghostscript(pdf_path);
}

ScanSaveResult save_scanned_pages(const ScanCapture& capture, const ScanTicket& ticket,
                                  const AppleBridge& bridge) {
  ScanSaveResult result;
  // Returns without paths, which scan_job turns into NeedsReview. It also guards the uses of
  // pages[0] further on.
  if (capture.pages.empty()) {
    return result;
  }
  const Choice choice = choose_output(capture, scan_ticket_format(ticket));
  if (choice.output == Output::AssembledPdf) {
    save_assembled_pdf(capture, ticket, bridge, result);
  } else if (capture.adapter == ExecutionAdapter::SystemScan) {
    // The one page keeps the ticket's name.
    auto saved =
        save_scan_output(ticket.output_dir, ticket.file_name, choice.extension, byte_view(capture.pages[0]));
    if (saved) {
      result.output_paths.push_back(path_text(*saved));
    } else {
      result.all_saved = false;
      result.note = saved.error().message;
    }
  } else {
    save_per_page(capture, ticket, choice.extension, result);
  }
  return result;
}

}  // namespace tolv
