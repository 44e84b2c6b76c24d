// Saving the pages of one successful scan capture into the ticket's folder: one assembled PDF
// (optimised and made searchable on request) or one file per page, scanner PDFs recompressed
// with an installed Ghostscript, names chosen by the scan saver so that nothing is overwritten.
#pragma once

#include <string>
#include <vector>

#include "print_core/model/scan_ticket.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/orchestrator/jobs.hpp"

namespace tolv {

struct ScanSaveResult {
  std::vector<std::string> output_paths;  // in the order written
  bool all_saved = true;                  // false after a failed write or the PDF fallback
  std::string note;                       // appended to the attempt's detail as it stands
};

// Never fails; blocking (file work, OCR and Ghostscript runs).
ScanSaveResult save_scanned_pages(const ScanCapture& capture, const ScanTicket& ticket,
                                  const AppleBridge& bridge);

// The Ghostscript step for one written scanner PDF: the note piece it adds (with its blank).
std::string ghostscript_step_note(const std::string& pdf_path);

}  // namespace tolv
