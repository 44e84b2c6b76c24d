// Every real capabilities and status document we hold must read into a sensible record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/escl/scanner_status.hpp"
#include "test_files.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Collects the files in one directory whose names end in the suffix. Directory iteration has no
// defined order, so the paths are sorted to give every run the same sequence.
std::vector<fs::path> documents_ending(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> out;
  // A missing directory gives an empty list instead of the exception that the iterator would
  // throw; callers decide whether that means a failure or a skip.
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Checks what should hold for any real device without knowing its values. A failed ASSERT leaves
// only this function, so the caller's loop still goes on to the next document. That form of ASSERT
// also requires the function to return void.
void expect_sensible_caps(const fs::path& path) {
  SCOPED_TRACE(path.filename().string());
  const auto caps = parse_scanner_capabilities(escl_test::read_bytes(path));
  ASSERT_TRUE(caps) << caps.error().message << ": " << caps.error().detail;
  EXPECT_TRUE(caps->make_and_model.has_value());
  EXPECT_FALSE(caps->sources.empty());
  EXPECT_FALSE(caps->formats.empty());
  EXPECT_FALSE(caps->color_modes.empty());
  // This has to be an assertion that stops, because front() and back() below are undefined on an
  // empty list.
  ASSERT_FALSE(caps->resolutions.empty());
  // Sorted order is what makes front() the lowest and back() the highest resolution in the range
  // checks that follow.
  EXPECT_TRUE(std::is_sorted(caps->resolutions.begin(), caps->resolutions.end()));
  EXPECT_GE(caps->resolutions.front(), 50u);
  EXPECT_LE(caps->resolutions.back(), 2400u);
  EXPECT_TRUE(caps->max_width_300ths.has_value());
  EXPECT_TRUE(caps->max_height_300ths.has_value());
  // The flag and the source list state the same fact, so they must agree in both directions:
  // duplex is supported exactly when "ADF Duplex" is listed.
  EXPECT_EQ(caps->feeder_duplex_supported,
            std::find(caps->sources.begin(), caps->sources.end(), "ADF Duplex") != caps->sources.end());
  EXPECT_TRUE(caps->current);
}

TEST(EsclCorpus, EveryCapabilitiesDocumentReadsIntoSensibleCaps) {
  const auto files = documents_ending(escl_test::data_dir(), "-caps.xml");
  // A minimum count keeps the test from passing with nothing checked if the data directory is
  // moved or emptied.
  ASSERT_GE(files.size(), 8u);
  for (const auto& path : files) expect_sensible_caps(path);
}

// The shared lab corpus also holds documents whose licence keeps them out of this repository;
// they are read in place when the corpus is present.
TEST(EsclCorpus, SharedLabCapabilitiesReadIntoSensibleCaps) {
  std::vector<fs::path> files;
  for (const char* up : {"..", "../.."}) {
    // The corpus may lie one or two levels above the source tree. The first place that yields any
    // file is used and the other is not merged in.
    files = documents_ending(fs::path(TOLV_SOURCE_DIR) / up / "shared" / "corpora" / "escl", "-caps.xml");
    if (!files.empty()) break;
  }
  if (files.empty()) GTEST_SKIP() << "no shared corpus beside the checkout";
  for (const auto& path : files) expect_sensible_caps(path);
}

TEST(EsclCorpus, EveryStatusDocumentReads) {
  std::vector<fs::path> files;
  for (const auto& path : documents_ending(escl_test::data_dir(), ".xml")) {
    // Status documents are recognised by "status" anywhere in the file name, which leaves out the
    // capabilities files in the same directory.
    if (path.filename().string().find("status") != std::string::npos) files.push_back(path);
  }
  ASSERT_GE(files.size(), 6u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto status = parse_scanner_status(escl_test::read_bytes(path));
    ASSERT_TRUE(status) << status.error().detail;
    // Successful parsing is not enough, since a document can be read and still give no recognised
    // state.
    EXPECT_NE(status->state, "unknown");
  }
}

// A few devices read in full, one per dialect: HP with a duplex ADF and LEDM namespaces,
// Kyocera with CRLF line ends, Canon with the platen only, Xerox with TIFF.
TEST(EsclCorpus, SelectedDevicesReadExactly) {
  struct Case {
    const char* file;
    const char* model;
    std::vector<std::string> sources;
    std::vector<std::string> formats;
    std::vector<std::uint32_t> resolutions;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::string> page_sizes;
  };
  // Widths and heights are in 300ths of an inch: 2550 is 8.5 inches, 3508 is about 11.7 inches,
  // the length of A4, and 4200 is 14 inches. The lists are compared in order, so each row must
  // give sources, formats and page sizes in the parser's order, which is alphabetical here, and
  // resolutions in ascending order.
  const std::vector<Case> cases = {
      {"hp-scanjet-pro-4500-fn1-caps.xml",
       "HP ScanJet Pro 4500 fn1",
       {"ADF Duplex", "Feeder", "Platen"},
       {"application/octet-stream", "application/pdf", "image/jpeg"},
       {75, 150, 200, 240, 300, 400, 500, 600, 1200},
       2550,
       4200,
       {"a4", "letter"}},
      {"kyocera-ecosys-m2040dn-caps.xml",
       "Kyocera ECOSYS M2040dn",
       {"ADF Duplex", "Feeder", "Platen"},
       {"application/pdf", "image/jpeg"},
       {100, 200, 300, 400, 600},
       2551,
       3508,
       {"a4", "letter"}},
      {"canon-d570-caps.xml",
       "CND570",
       {"Platen"},
       {"application/pdf", "image/jpeg"},
       {75, 150, 300},
       2550,
       3508,
       {"a4", "letter"}},
      {"xerox-b235-caps.xml",
       "Xerox(R) B235 MFP",
       {"Feeder", "Platen"},
       {"application/pdf", "image/jpeg", "image/tiff"},
       {75, 150, 200, 300, 400, 600},
       2550,
       3508,
       {"a4", "letter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto caps = parse_scanner_capabilities(escl_test::read_bytes(escl_test::data_dir() / c.file));
    ASSERT_TRUE(caps);
    // Comparing an optional with a plain value is false when the optional is empty, so a missing
    // model or size fails here without a separate check.
    EXPECT_EQ(caps->make_and_model, c.model);
    EXPECT_EQ(caps->sources, c.sources);
    EXPECT_EQ(caps->formats, c.formats);
    EXPECT_EQ(caps->resolutions, c.resolutions);
    EXPECT_EQ(caps->max_width_300ths, c.width);
    EXPECT_EQ(caps->max_height_300ths, c.height);
    EXPECT_EQ(caps->page_sizes, c.page_sizes);
  }
  // The identifier is checked for this one device, so it stays outside the table.
  const auto kyocera = parse_scanner_capabilities(
      escl_test::read_bytes(escl_test::data_dir() / "kyocera-ecosys-m2040dn-caps.xml"));
  ASSERT_TRUE(kyocera);
  EXPECT_EQ(kyocera->uuid, "4509a320-00a0-008f-00b6-002507510eca");
}

}  // namespace
}  // namespace tolv
