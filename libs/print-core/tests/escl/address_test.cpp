// Scanner base addresses and the resource URLs joined under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/address.hpp"

namespace tolv {
namespace {

// Surrounding blanks are trimmed and the prefix is matched in any letter case, but only when
// complete: "escl:/" with a single slash stays. Whatever follows the prefix is returned untouched,
// even when it is empty or not a URL.
TEST(EsclAddress, StripsTheWrapperOnly) {
  EXPECT_EQ(strip_escl_scheme("  EsCl://http://10.0.0.5/eSCL \t"), "http://10.0.0.5/eSCL");
  EXPECT_EQ(strip_escl_scheme("escl://"), "");
  EXPECT_EQ(strip_escl_scheme(" escl:/ "), "escl:/");
  EXPECT_EQ(strip_escl_scheme("escl://x"), "x");
  EXPECT_EQ(strip_escl_scheme(" http://h/eSCL "), "http://h/eSCL");
}

TEST(EsclAddress, EndpointUrls) {
  struct Case {
    std::string base;
    std::string resource;
    std::string url;  // empty: refused
    std::string message;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {" ESCL://http://10.0.0.5/eSCL ", "ScanJobs", "http://10.0.0.5/eSCL/ScanJobs", "", ""},
      {"https://user:pw@10.0.0.7/eSCL/?q=1#f", "ScannerStatus", "https://10.0.0.7/eSCL/ScannerStatus", "",
       ""},
      {"http://10.0.0.5:8080/eSCL//", "/ScannerCapabilities", "http://10.0.0.5:8080/eSCL/ScannerCapabilities",
       "", ""},
      {"http://10.0.0.5", "ScanJobs", "http://10.0.0.5/ScanJobs", "", ""},
      {"http://10.0.0.5/", "ScanJobs", "http://10.0.0.5/ScanJobs", "", ""},
      {"https://Scanner.Local:443/eSCL", "ScanJobs", "https://scanner.local/eSCL/ScanJobs", "", ""},
      {"http://[fd00::5]:8080/eSCL", "ScanJobs", "http://[fd00::5]:8080/eSCL/ScanJobs", "", ""},
      {"escl://10.0.0.5:8080/eSCL", "ScanJobs", "", "Invalid eSCL scanner URI.", ""},
      {"scanner-a:8080/eSCL", "ScanJobs", "", "eSCL scanner address must use http:// or https://.",
       "unsupported eSCL scheme scanner-a"},
      {"http://169.254.10.20/eSCL", "ScanJobs", "",
       "Refused to connect to a reserved or forbidden IP address.", "forbidden IPv4 literal 169.254.10.20"},
      {"ftp://169.254.10.20/eSCL", "ScanJobs", "",
       "Refused to connect to a reserved or forbidden IP address.", "forbidden IPv4 literal 169.254.10.20"},
      {"http://[ff02::1]/eSCL", "ScanJobs", "", "Refused to connect to a reserved or forbidden IP address.",
       "forbidden IPv6 literal ff02::1"},
      {"http://[::FFFF:169.254.10.20]/eSCL", "ScanJobs", "",
       "Refused to connect to a reserved or forbidden IP address.",
       "forbidden IPv6 literal ::ffff:169.254.10.20"},
      {"ipp://10.0.0.5/eSCL", "ScanJobs", "", "eSCL scanner address must use http:// or https://.",
       "unsupported eSCL scheme ipp"},
      {"http://10.0.0.5:0/eSCL", "ScanJobs", "", "eSCL scanner port must be between 1 and 65535.",
       "eSCL port 0"},
      {"http://10.0.0.5:65536/eSCL", "ScanJobs", "", "Invalid eSCL scanner URI.", ""},
      {"", "ScanJobs", "", "Invalid eSCL scanner URI.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto url = escl_endpoint_url(c.base, c.resource);
    // An expected URL marks a success case, and the checks on the error below are then skipped.
    if (!c.url.empty()) {
      ASSERT_TRUE(url) << url.error().message << " " << url.error().detail;
      EXPECT_EQ(*url, c.url);
      continue;
    }
    ASSERT_FALSE(url) << *url;
    EXPECT_EQ(url.error().message, c.message);
    // An empty detail in the table means the exact wording is left open, but the error must still
    // carry some detail.
    if (!c.detail.empty()) {
      EXPECT_EQ(url.error().detail, c.detail);
    } else {
      EXPECT_FALSE(url.error().detail.empty());
    }
    EXPECT_EQ(url.error().kind, ErrorKind::BadAddressOrClient);
    // The refusal happens before any request is sent, so it is marked as having had no effect and
    // has no HTTP status.
    EXPECT_TRUE(url.error().before_effect);
    EXPECT_FALSE(url.error().http_status);
  }
}

}  // namespace
}  // namespace tolv
