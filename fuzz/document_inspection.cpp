// Document kind detection and the inspection of a selected file (kind, page count, image size).
#include "fuzz_input.hpp"
#include "print_core/document/document_kind.hpp"
#include "print_core/document/inspection.hpp"

// Feeds the same bytes to kind detection in memory, once per extension hint, then to inspection
// through a temporary file; results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  for (const char* extension : {"", "pdf", "jpg", "png", "txt", "tiff"}) {
    (void)tolv::detect_document_kind(input, extension);
  }
  // Must outlive both inspections below, since its destructor unlinks the path they read.
  const tolv_fuzz::InputFile file(data, size, ".bin");
  static const std::vector<std::string> formats = {"application/pdf", "image/jpeg", "image/urf"};
  // First pass gives a null list with false, the second the three formats with true.
  for (const std::vector<std::string>* offered :
       {static_cast<const std::vector<std::string>*>(nullptr), &formats}) {
    if (auto inspection = tolv::inspect_document(file.path(), offered, offered != nullptr)) {
      (void)tolv::document_inspection_to_json(*inspection);
    }
  }
  return 0;
}
