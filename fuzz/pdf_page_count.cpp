// The PDF page count (through qpdf) and the plain page-dictionary count.
#include "print_core/document/pdf_page_count.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  (void)tolv::count_pdf_pages(input);
  (void)tolv::count_plain_page_dictionaries(input);
  return 0;
}
