// Saving the held batch: the format chosen from the ticket, the file names, the TIFF fallback,
// a batch that is only partly written, and the receipt as answered and as filed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../orchestrator/job_test_support.hpp"
#include "print_core/document/image_decode.hpp"
#include "print_core/document/scan_page.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_desktop/studio/studio_save.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using job_test::jpeg_page;

class StudioSaveTest : public ::testing::Test {
 protected:
  ScanTicket ticket(std::string format) const {
    ScanTicket t;
    t.file_name = "Batch";
    t.format = std::move(format);
    t.resolution = 150;
    return t;
  }
  std::vector<std::string> pages(std::size_t n) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(jpeg_page(120 + 8 * i, 90, 200));
    return out;
  }
  static std::vector<SharedBytes> shared(const std::vector<std::string>& images) {
    return std::vector<SharedBytes>(images.begin(), images.end());
  }
  Result<StudioSaveOutcome, std::string> save(const std::vector<std::string>& images, const ScanTicket& t) {
    return save_studio_batch(shared(images), t, folder, "Lab scanner", "device-1", log, AppleBridge{});
  }
  static std::vector<std::string> names(const JobReceipt& receipt) {
    std::vector<std::string> out;
    for (const auto& p : receipt.output_paths) out.push_back(fs::path(p).filename().string());
    return out;
  }
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  tolv_test::TempDir dir{"studio-save"};
  fs::path folder = dir.path() / "out";
  fs::path log = dir.path() / "jobs.jsonl";
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(StudioSaveTest, FormatsAndNames) {
  struct Case {
    const char* format;
    std::size_t pages;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"PDF", 3, {"Batch.pdf"}},
      {"Pdf", 1, {"Batch.pdf"}},
      {" pdf", 2, {"Batch-page-1.jpg", "Batch-page-2.jpg"}},
      {"TIF", 1, {"Batch.tif"}},
      {"TIFF", 3, {"Batch-page-1.tif", "Batch-page-2.tif", "Batch-page-3.tif"}},
      {"png", 1, {"Batch.jpg"}},
      {"", 3, {"Batch-page-1.jpg", "Batch-page-2.jpg", "Batch-page-3.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> images = pages(c.pages);
    auto saved = save(images, ticket(c.format));
    ASSERT_TRUE(saved) << saved.error();
    const JobReceipt& r = saved->receipt;
    EXPECT_EQ(names(r), c.files);
    EXPECT_EQ(r.outcome, AttemptStatus::Saved);
    EXPECT_EQ(r.summary, "Saved " + std::to_string(c.pages) + " page(s) from Dode Voruri.");
    EXPECT_EQ(r.page_count, c.pages);
    EXPECT_FALSE(r.support_ref);
    EXPECT_TRUE(r.attempts.empty() && r.metadata.empty());
    EXPECT_TRUE(saved->clear_pages);
    for (std::size_t i = 0; i < r.output_paths.size(); ++i) {
      const std::string& path = r.output_paths[i];
      if (path.ends_with(".pdf")) {
        EXPECT_EQ(run("qpdf --check '" + path + "'"), 0);
        EXPECT_EQ(run("test \"$(qpdf --show-npages '" + path + "')\" = " + std::to_string(c.pages)), 0);
      } else if (path.ends_with(".tif")) {
        EXPECT_EQ(run("tiffinfo '" + path + "'"), 0);
        auto dims = read_image_dimensions(byte_view(tolv_test::read_file(path)), std::nullopt);
        ASSERT_TRUE(dims);
        EXPECT_EQ(dims->width, 120 + 8 * i) << "pages in list order";
      } else {
        EXPECT_EQ(tolv_test::read_file(path), images[i]) << "stored bytes unchanged";
      }
    }
  }
}

TEST_F(StudioSaveTest, NamesNeverOverwrite) {
  dir.write("out/Batch.jpg", "mine");
  dir.write("out/Batch-page-2.pdf", "mine");
  auto one = save(pages(1), ticket("jpeg"));
  ASSERT_TRUE(one);
  EXPECT_EQ(names(one->receipt), std::vector<std::string>{"Batch-1.jpg"});
  EXPECT_EQ(tolv_test::read_file(folder / "Batch.jpg"), "mine");
  auto again = save(pages(1), ticket("pdf"));
  auto third = save(pages(1), ticket("pdf"));
  ASSERT_TRUE(again && third);
  EXPECT_EQ(names(again->receipt), std::vector<std::string>{"Batch.pdf"});
  EXPECT_EQ(names(third->receipt), std::vector<std::string>{"Batch-1.pdf"});
}

TEST_F(StudioSaveTest, TiffFallbackIsSaidOnce) {
  const std::vector<std::string> images = {"not an image", jpeg_page(64, 48), "still not one"};
  auto saved = save(images, ticket("tiff"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(names(saved->receipt),
            (std::vector<std::string>{"Batch-page-1.jpg", "Batch-page-2.tif", "Batch-page-3.jpg"}));
  EXPECT_EQ(
      saved->receipt.summary,
      "Saved 3 page(s) from Dode Voruri. (TIFF conversion failed for one or more pages; preserved as JPEG "
      "fallback.)");
  EXPECT_EQ(tolv_test::read_file(saved->receipt.output_paths[2]), "still not one");
  EXPECT_EQ(saved->receipt.outcome, AttemptStatus::Saved);
}

// A capture asks for JPEG, but a scanner may hold a page as PNG or TIFF: saved "as JPEG" each
// page keeps its bytes and is named after what it holds.
TEST_F(StudioSaveTest, StoredPagesAreNamedAfterWhatTheyHold) {
  const std::string png(
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08"
      "\x02"
      "\x00\x00\x00\xFD\xD4\x9A\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x44\x0C\x60"
      "\xF2\x3F\x00\x1B\xF2\x03\xFD\xF3\xE7\x4B\xB1\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
      74);
  const auto tiff = encode_page_as_tiff(byte_view(jpeg_page(40, 30)));
  ASSERT_TRUE(tiff);
  const std::vector<std::string> images = {jpeg_page(64, 48), png, std::string(tiff->begin(), tiff->end())};
  for (const char* format : {"jpeg", ""}) {
    fs::remove_all(folder);
    auto saved = save(images, ticket(format));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(names(saved->receipt),
              (std::vector<std::string>{"Batch-page-1.jpg", "Batch-page-2.png", "Batch-page-3.tif"}));
    for (std::size_t i = 0; i < images.size(); ++i) {
      EXPECT_EQ(tolv_test::read_file(saved->receipt.output_paths[i]), images[i]) << "stored bytes unchanged";
    }
  }
}

TEST_F(StudioSaveTest, PartialBatchKeepsThePagesAndFilesItsReceipt) {
  // Every name the second page could take is taken.
  dir.write("out/Batch-page-2.jpg", "taken");
  for (int n = 1; n <= 999; ++n) dir.write("out/Batch-page-2-" + std::to_string(n) + ".jpg", "taken");
  auto saved = save(pages(3), ticket("jpeg"));
  ASSERT_TRUE(saved) << saved.error();
  const JobReceipt& r = saved->receipt;
  EXPECT_EQ(r.outcome, AttemptStatus::PartialSaved);
  EXPECT_EQ(names(r), (std::vector<std::string>{"Batch-page-1.jpg", "Batch-page-3.jpg"}));
  EXPECT_EQ(r.page_count, 3u);
  EXPECT_TRUE(r.support_ref);
  EXPECT_EQ(r.summary,
            "Saved 2 page(s) from Dode Voruri. (1 of 3 page(s) failed to save \u2014 please review.)");
  EXPECT_FALSE(saved->clear_pages);
  EXPECT_EQ(r.kind, DeviceKind::Scanner);
  EXPECT_EQ(r.device_name, "Lab scanner");
  EXPECT_EQ(r.device_id, "device-1");

  const auto filed = load_receipts(log, 0);
  ASSERT_TRUE(filed);
  ASSERT_EQ(filed->size(), 1u);
  EXPECT_EQ(filed->front(), r);
}

TEST_F(StudioSaveTest, FailuresFileNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> images;
    const char* format;
    fs::path folder;
    std::string message;
  };
  const fs::path file = dir.write("a-file", "x");
  const Case cases[] = {
      {"no pages", {}, "pdf", folder, "Dode Voruri has no pages to save."},
      {"no page of a per-page format written",
       {"a", "b"},
       "jpeg",
       file,
       "Could not save scanned pages to disk."},
      {"a PDF of pages that are no images", {"a", "b"}, "pdf", folder, ""},
      {"a PDF that cannot be written", pages(1), "pdf", file, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_studio_batch(shared(c.images), ticket(c.format), c.folder, "Dode Voruri", "studio", log,
                                   AppleBridge{});
    ASSERT_FALSE(saved);
    if (!c.message.empty()) {
      EXPECT_EQ(saved.error(), c.message);
    }
    EXPECT_FALSE(saved.error().empty());
    EXPECT_FALSE(fs::exists(log));
  }
}

TEST_F(StudioSaveTest, OcrWithoutTheHelperSavesPlainPdf) {
  ScanTicket t = ticket("pdf");
  t.ocr_searchable_pdf = true;
  auto saved = save(pages(2), t);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->receipt.summary, "Saved 2 page(s) from Dode Voruri.");
  EXPECT_EQ(run("qpdf --check '" + saved->receipt.output_paths.at(0) + "'"), 0);

  t.ocr_searchable_pdf = false;
  t.compress_pdf = true;
  saved = save(pages(2), t);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->receipt.summary.starts_with("Saved 2 page(s) from Dode Voruri. "));
  EXPECT_GT(saved->receipt.summary.size(), std::string("Saved 2 page(s) from Dode Voruri. ").size());
}

TEST_F(StudioSaveTest, UnwritableLogStillAnswersTheReceipt) {
  dir.write("a-file-parent", "x");
  auto saved = save_studio_batch(shared(pages(1)), ticket("jpeg"), folder, "Dode Voruri", "studio",
                                 dir.path() / "a-file-parent" / "jobs.jsonl", AppleBridge{});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->receipt.outcome, AttemptStatus::Saved);
  EXPECT_TRUE(saved->clear_pages);
}

}  // namespace
}  // namespace tolv
