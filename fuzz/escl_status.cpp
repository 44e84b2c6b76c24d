// eSCL ScannerStatus documents.
#include "fuzz_input.hpp"
#include "print_core/escl/scanner_status.hpp"

// Drops the parser's result, so a document it merely refuses is a normal run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tolv::parse_scanner_status(tolv_fuzz::bytes(data, size));
  return 0;
}
