/*
 * Checks how a stem and extension are cleaned into a file name, and how content is then saved
 * under that name in a scan folder. The fixture tests share a temporary directory and a scan
 * folder path inside it, which they fill with files or links that occupy names before saving.
 * Results are judged from the outside: the returned path, the bytes read back and the full folder
 * listing, so a stray staging file fails a test as surely as a wrong name. Failures go through one
 * helper that pins the error record's fields.
 */
#include "print_core/document/save_output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tolv_test/folder_swap.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

ByteView view(const std::string& s) { return byte_view(s); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists every entry, hidden ones included, so comparing the whole set also catches leftovers. The
// folder must exist, because the iterator throws otherwise.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The fields every failed save shares here. before_effect is expected to be false even when empty
// content is refused before the folder is made.
void expect_save_error(const ErrorRecord& e, const std::string& message) {
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.kind, ErrorKind::ScanTransfer);
  EXPECT_FALSE(e.before_effect);
  EXPECT_FALSE(e.http_status.has_value());
}

TEST(CleanOutputStem, MakesOneSafeName) {
  const std::string e_acute = "\xC3\xA9";
  std::string hundred_accents;
  // Each accent takes two bytes, so this string is 200 bytes long but 100 characters. It shows
  // that the length limit counts characters and does not cut one in half.
  for (int i = 0; i < 100; ++i) hundred_accents += e_acute;
  struct Case {
    std::string in, out;
  };
  // Separators turn into underscores before the outer dots go: "../../etc/x" becomes ".._.._etc_x"
  // and then "_.._etc_x". A name with nothing left falls back to "scan". Endings are not all
  // treated alike: "a.tif.pdf" loses both, while "photo.JPEG.jpg" keeps its ".JPEG".
  const Case cases[] = {
      {"  My Scan.PDF ", "My Scan"},
      {"a.tif.pdf", "a"},
      {"photo.JPEG.jpg", "photo.JPEG"},
      {"../../etc/x", "_.._etc_x"},
      {"a/b\\c:d*e?f", "a_b_c_d_e_f"},
      {"...", "scan"},
      {" . . ", "scan"},
      {". a .", "a"},
      {"", "scan"},
      {"Café Ünïcode 日本 ٣", "Café Ünïcode 日本 ٣"},
      {"bad\xFFutf8", "bad_utf8"},
      {"tab\there", "tab_here"},
      {std::string(150, 'a'), std::string(100, 'a')},
      {hundred_accents + "xyz", hundred_accents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_output_stem(c.in), c.out);
  }
}

TEST(CleanOutputExtension, KeepsUpToSixteenLowerCaseLettersAndDigits) {
  // Unwanted characters are dropped here, not replaced as in a stem, so "t.i-f" gives "tif". The
  // twenty characters of "abcdefghij0123456789" are cut to sixteen. The accented literal is split
  // in two because the hex escape would otherwise swallow the following "df" as more hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {".JPEG", "jpeg"},
      {"t.i-f", "tif"},
      {"...", "bin"},
      {"", "bin"},
      {"pdf", "pdf"},
      {"abcdefghij0123456789", "abcdefghij012345"},
      {"..Tif", "tif"},
      {"p\xC3\xA9"
       "df",
       "pdf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_output_extension(in), out) << in;
}

class SaveScanOutput : public ::testing::Test {
 protected:
  tolv_test::TempDir dir_{"tolv-save"};
  // Built from dir_, so it must stay declared after it. Only the path is set: the folder does not
  // exist until a test or a save creates it.
  fs::path scans_ = dir_.path() / "Scans";
};

TEST_F(SaveScanOutput, NeverOverwritesAndNumbersLaterSaves) {
  std::vector<std::string> saved;
  for (const std::string content : {"first", "second", "third"}) {
    auto path = save_scan_output(scans_, "  My Scan.PDF ", "pdf", view(content));
    ASSERT_TRUE(path.has_value()) << path.error().message << " " << path.error().detail;
    EXPECT_EQ(path->parent_path(), scans_);
    saved.push_back(path->filename().string());
  }
  // The first save gets the plain name and counting starts at 1, so the third save ends in -2.
  EXPECT_EQ(saved, (std::vector<std::string>{"My Scan.pdf", "My Scan-1.pdf", "My Scan-2.pdf"}));
  EXPECT_EQ(read_file(scans_ / "My Scan.pdf"), "first");
  EXPECT_EQ(read_file(scans_ / "My Scan-2.pdf"), "third");
  EXPECT_EQ(names_in(scans_), (std::set<std::string>{"My Scan.pdf", "My Scan-1.pdf", "My Scan-2.pdf"}));
}

TEST_F(SaveScanOutput, StaysInsideTheFolderAndLeavesLinkedFilesAlone) {
  const fs::path outside = dir_.path() / "outside.pdf";
  std::ofstream(outside) << "keep";
  fs::create_directories(scans_);
  // The link occupies the name "x.pdf". A save that opened it for writing would change the file
  // outside the folder, so the link has to count as a taken name.
  fs::create_symlink(outside, scans_ / "x.pdf");

  auto traversal = save_scan_output(scans_, "../../etc/x", "pdf", view("data"));
  ASSERT_TRUE(traversal.has_value());
  EXPECT_EQ(*traversal, scans_ / "_.._etc_x.pdf");

  // Joining an empty path adds a trailing separator, which must not disturb the resulting file
  // name.
  auto beside_link = save_scan_output(scans_ / "", "x", "pdf", view("new"));
  ASSERT_TRUE(beside_link.has_value()) << beside_link.error().detail;
  EXPECT_EQ(beside_link->filename(), "x-1.pdf");
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(SaveScanOutput, RefusesEmptyContentBeforeTouchingAnything) {
  auto result = save_scan_output(scans_, "scan", "pdf", {});
  ASSERT_FALSE(result.has_value());
  expect_save_error(result.error(), "Refused to save empty scan output.");
  EXPECT_EQ(result.error().detail, "0 bytes");
  // The fixture leaves the folder uncreated, so its absence proves the refusal came before any
  // directory was made.
  EXPECT_FALSE(fs::exists(scans_));
}

TEST_F(SaveScanOutput, ReportsAFolderThatCannotBeCreated) {
  // A regular file stands where a parent directory is needed, so creation fails whatever
  // permissions the test runs with.
  std::ofstream(dir_.path() / "file") << "x";
  auto result = save_scan_output(dir_.path() / "file" / "Scans", "scan", "pdf", view("data"));
  ASSERT_FALSE(result.has_value());
  expect_save_error(result.error(), "Could not create scan output folder.");
  EXPECT_FALSE(result.error().detail.empty());
}

TEST_F(SaveScanOutput, TheLastFreeNumberIsNineHundredNinetyNine) {
  fs::create_directories(scans_);
  std::ofstream(scans_ / "page.jpg") << "0";
  // With the plain name this takes 999 names and leaves only -999 free; the save then brings the
  // folder to 1000 entries.
  for (int n = 1; n <= 998; ++n) std::ofstream(scans_ / ("page-" + std::to_string(n) + ".jpg")) << n;
  auto result = save_scan_output(scans_, "page", "jpg", view("new"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, scans_ / "page-999.jpg");
  EXPECT_EQ(read_file(*result), "new");
  EXPECT_EQ(names_in(scans_).size(), 1000U);
}

TEST_F(SaveScanOutput, GivesUpAfterAThousandTakenNamesWithoutLeftovers) {
  fs::create_directories(scans_);
  std::ofstream(scans_ / "page.jpg") << "0";
  // One more file than in the previous test: the plain name and -1 to -999 make 1000 taken names.
  for (int n = 1; n <= 999; ++n) std::ofstream(scans_ / ("page-" + std::to_string(n) + ".jpg")) << n;
  auto result = save_scan_output(scans_, "page", "jpg", view("new"));
  ASSERT_FALSE(result.has_value());
  expect_save_error(result.error(), "Too many similarly named files in scan folder.");
  EXPECT_EQ(result.error().detail, "exhausted unique filename suffixes");
  EXPECT_EQ(names_in(scans_).size(), 1000U);
  for (const auto& name : names_in(scans_)) EXPECT_EQ(name.rfind(".qv-stage-", 0), std::string::npos) << name;
}

TEST_F(SaveScanOutput, WritesDirectlyWhereTheVolumeHasNoHardLinks) {
  fs::create_directories(scans_);
  std::ofstream(scans_ / "scan.tif") << "taken";
  // Stands in for the hard link call and fails with EPERM, as a volume without hard links does,
  // which makes the save take its other route.
  auto no_links = [](int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
  };
  auto folder = open_scan_output_folder(scans_);
  ASSERT_TRUE(folder.has_value());
  // A writer receives the descriptor and returns 0 or an errno value.
  const auto write = [](int fd) { return write_all_to_fd(fd, "tiff bytes"); };
  auto result = save_output_detail::save_scan_output_linking(*folder, "scan", "tif", write, no_links);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The direct route must still step past the taken "scan.tif" instead of truncating it.
  EXPECT_EQ(result->filename(), "scan-1.tif");
  EXPECT_EQ(read_file(*result), "tiff bytes");
  EXPECT_EQ(read_file(scans_ / "scan.tif"), "taken");
  EXPECT_EQ(names_in(scans_), (std::set<std::string>{"scan.tif", "scan-1.tif"}));
}

TEST_F(SaveScanOutput, ConcurrentSavesOfOneStemGetDistinctNames) {
  constexpr int kSavers = 8;
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<std::string> paths(kSavers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      const std::string content = "content " + std::to_string(i);
      auto path = save_scan_output(scans_, "batch", "pdf", view(content));
      // A failed save leaves its element empty; the checks after the join then miss a name or a
      // file.
      if (path) paths[i] = path->string();
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSavers));
  for (int i = 0; i < kSavers; ++i) EXPECT_EQ(read_file(paths[i]), "content " + std::to_string(i));
  EXPECT_EQ(names_in(scans_).size(), static_cast<std::size_t>(kSavers));
}

// Another local process keeps exchanging the scan folder with a link to the data folder for
// a fixed number of saves: nothing may be created or replaced through the link.
TEST_F(SaveScanOutput, AFolderSwappedForALinkNeverRedirectsASave) {
  // Stays well below the 1000 names one stem can have, so running out of numbers cannot be the
  // reason a save fails.
  constexpr int kSaves = 400;
  const fs::path data = dir_.path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "known_devices.json") << "pins";
  int saved = 0;
  tolv_test::FolderSwapper swapper(scans_, data);
  for (int i = 0; i < kSaves; ++i) {
    // Stem and extension match the file in the data folder, so a redirected save would either
    // replace it or add a numbered neighbour there. Both are checked below.
    auto path = save_scan_output(scans_, "known_devices", "json", view("export " + std::to_string(i)));
    if (path) {
      ++saved;
    } else {
      expect_save_error(path.error(), "Could not create scan output folder.");
    }
  }
  EXPECT_GT(swapper.stop(), 0);
  EXPECT_EQ(tolv_test::entry_names(data), (std::set<std::string>{"known_devices.json"}));
  EXPECT_EQ(read_file(data / "known_devices.json"), "pins");
  const auto written = tolv_test::entry_names(scans_);
  // Every reported success must account for exactly one file, and a failed attempt for none.
  EXPECT_EQ(written.size(), static_cast<std::size_t>(saved));
  for (const auto& name : written) EXPECT_TRUE(name.starts_with("known_devices")) << name;
}

// The batch of a PDF written as it is made: the content goes to the staging file piece by
// piece, and a writer that fails leaves no file behind.
TEST_F(SaveScanOutput, WrittenContentIsSavedOrLeavesNothing) {
  // Nothing has created the folder yet, so opening it has to do so.
  auto folder = open_scan_output_folder(scans_);
  ASSERT_TRUE(folder.has_value()) << folder.error().detail;
  const auto pieces = [](int fd) {
    for (const char* piece : {"%PDF-", "1.7\n", "%%EOF\n"}) {
      if (const int error = write_all_to_fd(fd, piece); error != 0) return error;
    }
    return 0;
  };
  auto saved = save_scan_output_written(*folder, "batch", "pdf", pieces);
  ASSERT_TRUE(saved.has_value()) << saved.error().detail;
  EXPECT_EQ(*saved, scans_ / "batch.pdf");
  EXPECT_EQ(read_file(*saved), "%PDF-1.7\n%%EOF\n");
  auto failed = save_scan_output_written(*folder, "batch", "pdf", [](int) { return ENOSPC; });
  ASSERT_FALSE(failed.has_value());
  expect_save_error(failed.error(), "Failed writing scan file to disk.");
  // The writer reports success without writing a byte. Emptiness can only be noticed after it has
  // run, unlike with content passed in whole.
  auto empty = save_scan_output_written(*folder, "batch", "pdf", [](int) { return 0; });
  ASSERT_FALSE(empty.has_value());
  expect_save_error(empty.error(), "Refused to save empty scan output.");
  // Both failed saves reused the stem, so a leftover would show up as a second name.
  EXPECT_EQ(names_in(scans_), (std::set<std::string>{"batch.pdf"}));
}

}  // namespace
}  // namespace tolv
