// Saving captured pages: the output choice per adapter and ticket format, file names and
// clashes, back-side turning, the PDF fallback, TIFF re-encoding, the optimiser note, the
// scanner-PDF step without Ghostscript, and folders that cannot take the files.
#include "print_desktop/orchestrator/scan_save.hpp"

#include <filesystem>

#include "job_test_support.hpp"
#include "print_core/document/image_decode.hpp"
#include "tolv_test/fake_programs.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace job_test;

// Strips the temporary folder but keeps the order of the paths, so comparisons also check page
// order.
std::vector<std::string> names(const ScanSaveResult& result) {
  std::vector<std::string> out;
  for (const auto& path : result.output_paths) out.push_back(fs::path(path).filename().string());
  return out;
}

// Returns -1 when qpdf rejects the file, a value no expected page count can equal, so a damaged
// PDF fails the comparison. The number parser stops at the newline that ends the output.
int qpdf_pages(const std::string& path) {
  const auto run = tolv_test::run_command({"qpdf", "--show-npages", path});
  return run.exit_code == 0 ? std::stoi(run.output) : -1;
}

// These tests call save_scanned_pages directly with captures made in memory, so no scanner program
// or runtime is involved. The helper object keeps its default state in all of them.
class ScanSave : public ::testing::Test {
 protected:
  // The pages are JPEG whatever format is named as requested, which lets a test see whether the
  // saving step goes by the request or by the content. Widths grow by 8, so three pages are 64, 72
  // and 80 wide and differ in their bytes. With zero pages the caller fills in its own.
  ScanCapture capture(ExecutionAdapter adapter, int pages, std::string requested = "image/jpeg",
                      bool duplex = false) {
    ScanCapture c;
    c.adapter = adapter;
    for (int i = 0; i < pages; ++i)
      c.pages.push_back(jpeg_page(64 + 8 * i, 48, static_cast<std::uint8_t>(100 + i)));
    c.requested_format = std::move(requested);
    c.duplex = duplex;
    c.resolution_dpi = 150;
    return c;
  }
  ScanTicket ticket(std::string format, std::string name = "Receipt") const {
    ScanTicket t;
    t.output_dir = (dir.path() / "scans").string();
    t.file_name = std::move(name);
    t.format = std::move(format);
    return t;
  }
  tolv_test::TempDir dir{"jobs-scan-save"};
  AppleBridge no_helper;
};

TEST_F(ScanSave, OutputChoiceTable) {
  using E = ExecutionAdapter;
  struct Case {
    const char* what;
    ScanCapture capture;
    std::string format;
    std::vector<std::string> files;
    int pdf_pages;  // of the first file when it is a PDF, else 0
  };
  // Page numbers appear only when more than one file is written. The same ticket format can end
  // differently by adapter: "png" stays .jpg for eSCL but becomes .png for SANE, and "tif" gives
  // .tiff for SANE but .tif for the helper.
  const Case cases[] = {
      {"eSCL PDF in capitals with JPEG pages: one PDF", capture(E::Escl, 3), "PDF", {"Receipt.pdf"}, 3},
      {"eSCL pdf with blanks round it (trimmed)", capture(E::Escl, 2), " pdf ", {"Receipt.pdf"}, 2},
      {"eSCL jpeg, one page: no page number", capture(E::Escl, 1), "jpeg", {"Receipt.jpg"}, 0},
      {"eSCL jpg, two pages", capture(E::Escl, 2), "jpg", {"Receipt-page-1.jpg", "Receipt-page-2.jpg"}, 0},
      {"eSCL tiff", capture(E::Escl, 1, "image/tiff"), "TIFF", {"Receipt.tiff"}, 0},
      {"eSCL JPEG pages under another format name keep a JPEG name",
       capture(E::Escl, 2),
       "png",
       {"Receipt-page-1.jpg", "Receipt-page-2.jpg"},
       0},
      {"eSCL scanner PDFs stay one file each",
       capture(E::Escl, 2, "application/pdf"),
       "pdf",
       {"Receipt-page-1.pdf", "Receipt-page-2.pdf"},
       0},
      {"SANE pdf", capture(E::SystemScan, 1), "pdf", {"Receipt.pdf"}, 1},
      {"SANE png", capture(E::SystemScan, 1), "png", {"Receipt.png"}, 0},
      {"SANE tif", capture(E::SystemScan, 1), "tif", {"Receipt.tiff"}, 0},
      {"SANE anything else", capture(E::SystemScan, 1), "webp", {"Receipt.jpg"}, 0},
      {"helper pdf", capture(E::AppleIca, 2), "pdf", {"Receipt.pdf"}, 2},
      {"helper tif", capture(E::AppleIca, 2), "tif", {"Receipt-page-1.tif", "Receipt-page-2.tif"}, 0},
      {"helper jpeg", capture(E::AppleIca, 1), "jpeg", {"Receipt.jpg"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Most cases reuse the name Receipt; with the earlier files still there, a second Receipt.pdf
    // would be given a number.
    fs::remove_all(dir.path() / "scans");
    const ScanSaveResult result = save_scanned_pages(c.capture, ticket(c.format), no_helper);
    EXPECT_EQ(names(result), c.files);
    EXPECT_TRUE(result.all_saved);
    EXPECT_EQ(result.note, "");
    // The case with scanner PDFs has 0 here because its pages are really JPEG bytes, which qpdf
    // could not count.
    if (c.pdf_pages > 0) {
      EXPECT_EQ(qpdf_pages(result.output_paths.at(0)), c.pdf_pages);
    }
  }
}

// Uses real PDFs, unlike the table above, and compares whole files: two documents from the scanner
// are neither merged nor rewritten when no compression is asked for.
TEST_F(ScanSave, ScannerPdfsAreWrittenAsSent) {
  ScanCapture c = capture(ExecutionAdapter::Escl, 0, "application/pdf");
  c.pages = {small_pdf("one"), small_pdf("two")};
  const ScanSaveResult result = save_scanned_pages(c, ticket("pdf"), no_helper);
  ASSERT_EQ(result.output_paths.size(), 2u);
  EXPECT_EQ(tolv_test::read_file(result.output_paths[0]), c.pages[0]);
  EXPECT_EQ(tolv_test::read_file(result.output_paths[1]), c.pages[1]);
}

TEST_F(ScanSave, WithoutGhostscriptEachScannerPdfGetsTheNote) {
  // Not used by name, but it must live until the save is done: while it exists, the saving step
  // finds no Ghostscript.
  tolv_test::FakePrograms nothing(true);
  ScanCapture c = capture(ExecutionAdapter::Escl, 0, "application/pdf");
  c.pages = {small_pdf("one"), small_pdf("two")};
  ScanTicket t = ticket("pdf");
  t.compress_pdf = true;
  const ScanSaveResult result = save_scanned_pages(c, t, no_helper);
  // The sentence brings its own leading blank, since notes are appended to other text. It is added
  // once per file, so two PDFs give it twice with nothing else between.
  const std::string sentence =
      " Saved raw firmware PDF (install optional external Ghostscript separately to recompress firmware "
      "PDFs).";
  EXPECT_EQ(result.note, sentence + sentence);
  EXPECT_TRUE(result.all_saved);
  EXPECT_EQ(names(result), (std::vector<std::string>{"Receipt-page-1.pdf", "Receipt-page-2.pdf"}));
}

TEST_F(ScanSave, BackSidesOfJpegDuplexScansAreTurned) {
  const ScanCapture c = capture(ExecutionAdapter::Escl, 4, "image/jpeg", true);
  const ScanSaveResult result = save_scanned_pages(c, ticket("jpeg"), no_helper);
  ASSERT_EQ(names(result), (std::vector<std::string>{"Receipt-page-1.jpg", "Receipt-page-2.jpg",
                                                     "Receipt-page-3.jpg", "Receipt-page-4.jpg"}));
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string saved = tolv_test::read_file(result.output_paths[i]);
    // Index 0 and 2 are front sides and must be byte for byte as captured, so they are not even
    // encoded anew. Index 1 and 3, pages 2 and 4, must differ.
    EXPECT_EQ(saved == c.pages[i], i % 2 == 0) << "page " << i + 1;
  }
  // TIFF pages are never turned.
  fs::remove_all(dir.path() / "scans");
  ScanCapture tiff = capture(ExecutionAdapter::Escl, 2, "image/tiff", true);
  const ScanSaveResult kept = save_scanned_pages(tiff, ticket("tiff"), no_helper);
  ASSERT_EQ(kept.output_paths.size(), 2u);
  EXPECT_EQ(tolv_test::read_file(kept.output_paths[1]), tiff.pages[1]);
}

// The saves share one folder on purpose, as the clash check needs the file left by the save before
// it.
TEST_F(ScanSave, NamesAndClashes) {
  const ScanCapture one = capture(ExecutionAdapter::Escl, 1);
  EXPECT_EQ(names(save_scanned_pages(one, ticket("pdf", ""), no_helper)),
            std::vector<std::string>{"scan.pdf"});
  // The same call as before now finds scan.pdf in place; the number goes before the extension and
  // the first file keeps its name.
  EXPECT_EQ(names(save_scanned_pages(one, ticket("pdf", ""), no_helper)),
            std::vector<std::string>{"scan-1.pdf"});
  EXPECT_EQ(names(save_scanned_pages(capture(ExecutionAdapter::Escl, 2), ticket("jpeg", ""), no_helper)),
            (std::vector<std::string>{"-page-1.jpg", "-page-2.jpg"}));
  // Both slashes become underscores, so the name stays a single file in the output folder. The
  // dots remain, and the .pdf already typed is not added a second time.
  EXPECT_EQ(names(save_scanned_pages(one, ticket("pdf", "Tax/../Form 2024.pdf"), no_helper)),
            std::vector<std::string>{"Tax_.._Form 2024.pdf"});
}

// Raw pages reach the disk, yet all_saved is false, because the ticket asked for a PDF and did not
// get one.
TEST_F(ScanSave, AFailedAssemblyKeepsTheRawPages) {
  ScanCapture broken = capture(ExecutionAdapter::Escl, 1);
  broken.pages[0] = "not a jpeg";
  ScanSaveResult result = save_scanned_pages(broken, ticket("pdf"), no_helper);
  EXPECT_EQ(names(result), std::vector<std::string>{"Receipt-page-1.jpg"});
  EXPECT_FALSE(result.all_saved);
  EXPECT_EQ(result.note, "PDF assembly failed; preserved raw JPEG pages instead.");

  // The same failure through SANE reads differently: the file carries no page number and the note
  // says "page", where eSCL numbers even a single page and says "pages".
  broken.adapter = ExecutionAdapter::SystemScan;
  result = save_scanned_pages(broken, ticket("pdf", "Single"), no_helper);
  EXPECT_EQ(names(result), std::vector<std::string>{"Single.jpg"});
  EXPECT_EQ(result.note, "PDF assembly failed; preserved raw JPEG page instead.");
}

TEST_F(ScanSave, AFailedAssemblyWhoseFallbackWritesAllFailPreservesNothingAndSaysSo) {
  const fs::path file = dir.write("plain-file", "x");
  for (const ExecutionAdapter adapter : {ExecutionAdapter::Escl, ExecutionAdapter::SystemScan}) {
    SCOPED_TRACE(json_name(adapter));
    // For eSCL the second page is a good JPEG, but one bad page is enough to fail the whole
    // document and send both pages to the fallback.
    ScanCapture broken = capture(adapter, adapter == ExecutionAdapter::Escl ? 2 : 1);
    broken.pages[0] = "not a jpeg";
    ScanTicket t = ticket("pdf");
    t.output_dir = file.string();
    const ScanSaveResult result = save_scanned_pages(broken, t, no_helper);
    EXPECT_TRUE(result.output_paths.empty());
    EXPECT_FALSE(result.all_saved);
    // The folder sentence takes the place of the one about preserved pages, which would be untrue
    // with no file written.
    EXPECT_EQ(result.note, "Could not create scan output folder.");
  }
  EXPECT_EQ(tolv_test::read_file(file), "x");
}

// TIFF conversion is decided page by page, unlike PDF assembly: the bad middle page keeps its
// number and its bytes under .jpg, and its neighbours are still converted. Since a file exists for
// each page, all_saved stays true and only the note tells of the fallback.
TEST_F(ScanSave, HelperTiffFallsBackToJpegForAPageItCannotEncode) {
  ScanCapture c = capture(ExecutionAdapter::AppleIca, 3);
  c.pages[1] = "not an image";
  const ScanSaveResult result = save_scanned_pages(c, ticket("tiff"), no_helper);
  EXPECT_EQ(names(result),
            (std::vector<std::string>{"Receipt-page-1.tif", "Receipt-page-2.jpg", "Receipt-page-3.tif"}));
  EXPECT_EQ(result.note, " (TIFF conversion failed for one or more pages; preserved as JPEG fallback.)");
  EXPECT_TRUE(result.all_saved);
  // Looks at the content, because the name alone would not show that the JPEG page was really
  // encoded as TIFF.
  EXPECT_EQ(sniff_image_format(byte_view(tolv_test::read_file(result.output_paths[0]))), ImageFormat::Tiff);
}

TEST_F(ScanSave, TheOptimiserAlwaysLeavesItsNote) {
  ScanTicket t = ticket("pdf");
  t.compress_pdf = true;
  const ScanSaveResult result = save_scanned_pages(capture(ExecutionAdapter::Escl, 2), t, no_helper);
  ASSERT_EQ(result.output_paths.size(), 1u);
  // Which sentence appears depends on how the optimiser fares with these small pages, so either is
  // accepted. The page count below must hold in both cases.
  EXPECT_TRUE(result.note.starts_with(" Built-in Tolv optimizer ") ||
              result.note.starts_with(" Kept original"))
      << result.note;
  EXPECT_EQ(qpdf_pages(result.output_paths[0]), 2);
}

// Asking for searchable text with no helper at hand is not treated as a failed save: the PDF is
// still written with both pages, and the note stays empty.
TEST_F(ScanSave, SearchablePdfWithoutTheHelperCarriesNoTextSentence) {
  ScanTicket t = ticket("pdf");
  t.ocr_searchable_pdf = true;
  const ScanSaveResult result =
      save_scanned_pages(capture(ExecutionAdapter::Escl, 2, "image/jpeg", true), t, no_helper);
  EXPECT_EQ(result.note, "");
  ASSERT_EQ(result.output_paths.size(), 1u);
  EXPECT_EQ(qpdf_pages(result.output_paths[0]), 2);
}

// Covers both ways of writing, the assembled PDF and then loose JPEG pages. The captures are good,
// so the folder is the only cause of failure, and a plain file in its place must survive
// unchanged.
TEST_F(ScanSave, FoldersThatCannotTakeTheFiles) {
  const fs::path file = dir.write("plain-file", "x");
  ScanTicket into_file = ticket("pdf");
  into_file.output_dir = file.string();
  ScanSaveResult result = save_scanned_pages(capture(ExecutionAdapter::Escl, 1), into_file, no_helper);
  EXPECT_TRUE(result.output_paths.empty());
  EXPECT_FALSE(result.all_saved);
  EXPECT_EQ(result.note, "Could not create scan output folder.");
  EXPECT_EQ(tolv_test::read_file(file), "x");

  ScanTicket pages_into_file = ticket("jpeg");
  pages_into_file.output_dir = file.string();
  // Two pages fail to be written, but the sentence about the folder appears once and not once per
  // page.
  result = save_scanned_pages(capture(ExecutionAdapter::Escl, 2), pages_into_file, no_helper);
  EXPECT_TRUE(result.output_paths.empty());
  EXPECT_EQ(result.note, "Could not create scan output folder.");
}

}  // namespace
}  // namespace tolv
