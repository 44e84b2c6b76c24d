// Job URLs that real scanners returned on job creation, taken from recorded exchanges, judged
// by the job URL check as the scan job would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/scan_job.hpp"
#include "test_files.hpp"

namespace tolv {
namespace {

// The first Location header value of a recorded exchange.
std::string first_location(const std::string& file) {
  const auto bytes = escl_test::read_bytes(escl_test::data_dir() / file);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find("\nLocation: ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + 11;
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

TEST(EsclRealExchanges, JobLocationsOfRecordedScans) {
  struct Case {
    const char* file;
    const char* scan_jobs_url;
    const char* job_url;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"canon-d570-trace.log", "http://192.168.0.4/eSCL/ScanJobs",
       "http://192.168.0.4/eSCL/ScanJobs/375f7b68-2da0-11ea-8a39-74bfc0200d3b"},
      {"kyocera-ecosys-m2040dn-trace.log", "http://192.168.1.102:9095/eSCL/ScanJobs",
       "http://192.168.1.102:9095/eSCL/ScanJobs/urn:uuid:4509a320-00a0-008f-00b6-0055c940a421"},
      {"hp-pagewide-pro-477dw-scanjob-http.txt", "http://192.168.0.20/eSCL/ScanJobs",
       "http://192.168.0.20/eSCL/ScanJobs/1cdb8df1-2898-1f0a-9962-3822e23ba011"},
      // Behind a USB bridge the printer names a host of its own that nothing resolves; the
      // check refuses to follow a job to another host.
      {"hp-deskjet-2540-ippusbxd-300dpi-trace.log", "http://localhost:60000/eSCL/ScanJobs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string location = first_location(c.file);
    ASSERT_FALSE(location.empty());
    const auto job = check_job_location(c.scan_jobs_url, location);
    if (*c.job_url != '\0') {
      ASSERT_TRUE(job) << job.error().message;
      EXPECT_EQ(*job, c.job_url);
    } else {
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().message,
                "Scanner attempted to redirect job to a different host; blocked for safety.");
    }
  }
}

}  // namespace
}  // namespace tolv
