// The Location a scanner answers to a posted ScanSettings job, checked against the ScanJobs URL.
// The first line is the ScanJobs URL, the rest the Location header.
#include "fuzz_input.hpp"
#include "print_core/escl/scan_job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  const auto cut = input.find('\n');
  if (cut == std::string_view::npos) {
    (void)tolv::check_job_location("http://10.0.0.9:8080/eSCL/ScanJobs", input);
  } else {
    (void)tolv::check_job_location(input.substr(0, cut), input.substr(cut + 1));
  }
  return 0;
}
