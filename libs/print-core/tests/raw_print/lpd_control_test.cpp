/*
 * Pins the exact text of an LPD control file: job numbers padded to three digits, and a job name
 * cleaned before it fills the J and N lines.
 */
#include <gtest/gtest.h>

#include "print_core/raw_print/raw_send.hpp"

namespace tolv {
namespace {

TEST(LpdControlFile, LinesOfJob42) {
  EXPECT_EQ(lpd_file_name('c', 7), "cfA007marlowtide");
  EXPECT_EQ(lpd_control_file(42, "report.pdf"),
            "Hmarlowtide\nPmarlowtide\nJreport.pdf\nldfA042marlowtide\nUdfA042marlowtide\nNreport.pdf\n");
}

TEST(LpdControlFile, JobNameIsPrintableAsciiAndCut) {
  const std::string control = lpd_control_file(1, "a\tb" + std::string(100, 'c'));
  // The tab is dropped, leaving 102 characters, which are cut to 64.
  const std::string name = "ab" + std::string(62, 'c');
  EXPECT_NE(control.find("\nJ" + name + "\n"), std::string::npos) << control;
  EXPECT_NE(control.find("\nN" + name + "\n"), std::string::npos) << control;
}

}  // namespace
}  // namespace tolv
