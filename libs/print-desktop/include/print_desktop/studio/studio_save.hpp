// Saving Dode Voruri's batch: the held pages as one PDF (optimised and searchable on request),
// one TIFF per page or one JPEG per page, and the receipt of the save filed in the receipt log.
// The caller has checked the folder and shares the held pages (nothing is copied for the
// save: the PDF is written to its file as it is made); it empties its list when told to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/job_receipt.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/result.hpp"
#include "print_core/util/shared_bytes.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"

namespace tolv {

struct StudioSaveOutcome {
  JobReceipt receipt;        // as filed, before the command sanitises it
  bool clear_pages = false;  // every page went into a written file
};

// Blocking (image work and file writes). Fails with the text for the user; nothing is filed
// then and the pages stay. A receipt log that cannot be written is ignored.
Result<StudioSaveOutcome, std::string> save_studio_batch(
    const std::vector<SharedBytes>& images, const ScanTicket& ticket, const std::filesystem::path& folder,
    std::string device_name, std::string device_id, const std::optional<std::filesystem::path>& jobs_path,
    const AppleBridge& bridge);

}  // namespace tolv
