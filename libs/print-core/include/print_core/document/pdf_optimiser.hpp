// The built-in optimiser of scan PDF images: pages are scaled down to 144 dpi when scanned
// finer and re-encoded as JPEG, and the result is used only when the whole set gets smaller.
// It never fails; every outcome is a page list, a resolution and a note for the job's account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolv {

struct OptimizedPages {
  std::vector<std::string> pages;    // all re-encoded, or copies of all input pages
  std::uint32_t resolution_dpi = 0;  // to assemble the pages at
  std::string note;
};

OptimizedPages optimize_scan_pdf_images(const std::vector<std::string>& pages, std::uint32_t resolution_dpi);

}  // namespace tolv
