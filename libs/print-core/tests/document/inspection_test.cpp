/*
 * Checks how a document on disk is recognised, how its pages are counted and which delivery plan
 * results from its kind, the printer's format list and a helper flag. The first tests call the
 * matching, planning and counting functions directly. The fixture tests write bytes to a temporary
 * directory and run the whole inspection on the path, ending with its JSON form. An absent format
 * list travels as a null pointer, and the plans treat it as a printer that takes PDF, JPEG and PNG
 * directly.
 */
#include "print_core/document/inspection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "pdf_corpus.hpp"
#include "print_core/document/pdf_page_count.hpp"
#include "print_core/document/scan_pdf.hpp"
#include "print_core/document/text_pdf.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

using Formats = std::optional<std::vector<std::string>>;

// The pointer refers into the argument, so it is valid only as long as that `Formats` object
// lives. The callers here use it within a single call.
const std::vector<std::string>* list(const Formats& formats) { return formats ? &*formats : nullptr; }

// An entry must equal the type in full, apart from letter case: a parameter or a leading space
// makes it a different entry, and a list without the type refuses it. Both a missing list and an
// empty one accept.
TEST(InspectionTest, FormatAcceptanceComparesWholeEntriesWithoutCase) {
  const std::tuple<Formats, std::string, bool> cases[] = {
      {std::nullopt, "application/pdf", true},
      {std::vector<std::string>{}, "image/png", true},
      {std::vector<std::string>{"APPLICATION/PDF"}, "application/pdf", true},
      {std::vector<std::string>{"application/pdf; version=1.7"}, "application/pdf", false},
      {std::vector<std::string>{" application/pdf"}, "application/pdf", false},
      {std::vector<std::string>{"image/urf", "image/jpeg"}, "image/jpeg", true},
      {std::vector<std::string>{"image/urf"}, "image/jpe", false},
  };
  for (const auto& [formats, mime, accepted] : cases)
    EXPECT_EQ(accepts_format(list(formats), mime), accepted) << mime;
}

TEST(InspectionTest, PlansFollowKindFormatsAndHelper) {
  const Formats none;
  // With both raster formats listed, the expected plan picks URF, so these cases also fix the
  // preference between the two.
  const Formats raster = std::vector<std::string>{"image/urf", "image/pwg-raster"};
  const Formats pwg = std::vector<std::string>{"image/pwg-raster"};
  const Formats pdf_upper = std::vector<std::string>{"APPLICATION/PDF"};
  // The parameter stops the PDF entry from matching, so the plan has to move on to the PWG entry
  // instead of sending PDF natively.
  const Formats pdf_param = std::vector<std::string>{"application/pdf;x=1", "image/pwg-raster"};
  const Formats pdf_only = std::vector<std::string>{"application/pdf"};
  struct Case {
    DocumentKind kind;
    Formats formats;
    bool helper;
    std::string strategy;
    std::string summary;
  };
  // The helper flag changes the result for PDF on a raster-only printer: the system queue without
  // it, rasterizing with it. JPEG is converted to raster even without the helper, while PNG goes
  // through PDF. TIFF is converted even when no format list is known, and the helper does not make
  // HEIC printable.
  const Case cases[] = {
      {DocumentKind::Pdf, none, false, "native", "Printer accepts PDF natively over IPP."},
      {DocumentKind::Pdf, pdf_upper, false, "native", "Printer accepts PDF natively over IPP."},
      {DocumentKind::Pdf, raster, false, "system_queue", "Route PDF through OS CUPS queue / driver filter."},
      {DocumentKind::Pdf, raster, true, "rasterize_urf",
       "Auto-rasterize PDF pages to Apple URF for this AirPrint device."},
      {DocumentKind::Pdf, pdf_param, true, "rasterize_pwg",
       "Auto-rasterize PDF pages to PWG Raster for this printer."},
      {DocumentKind::Jpeg, none, false, "native", "Printer accepts JPEG directly."},
      {DocumentKind::Jpeg, pdf_only, false, "convert_pdf", "Auto-wrap JPEG as lossless PDF before sending."},
      {DocumentKind::Jpeg, pwg, false, "rasterize_pwg", "Auto-convert JPEG to raster stream."},
      {DocumentKind::Png, none, false, "native", "Printer accepts PNG directly."},
      {DocumentKind::Png, pwg, false, "convert_pdf", "Alpha-flatten and convert image to print-ready PDF."},
      {DocumentKind::Tiff, none, false, "convert_pdf", "Alpha-flatten and convert image to print-ready PDF."},
      {DocumentKind::Gif, pdf_only, true, "convert_pdf",
       "Alpha-flatten and convert image to print-ready PDF."},
      {DocumentKind::Text, pwg, false, "convert_pdf", "Paginate plain text to Courier PDF automatically."},
      {DocumentKind::Heic, none, true, "unsupported", "Export HEIC to JPEG or PDF before printing."},
      {DocumentKind::Office, none, false, "unsupported", "Export Office file to PDF before printing."},
      {DocumentKind::Archive, none, false, "unsupported", "Extract document from archive before printing."},
      {DocumentKind::Unknown, none, false, "unsupported", "Unsupported file format."},
  };
  // An index loop, so that a failure can name the case; several cases share the same kind and
  // summary.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const PrintPlan plan = plan_print_delivery(c.kind, list(c.formats), c.helper);
    EXPECT_EQ(delivery_strategy_id(plan.strategy), c.strategy) << "case " << i;
    EXPECT_EQ(plan.summary, c.summary) << "case " << i;
  }
}

TEST(InspectionTest, PageCountSeesObjectStreamsAndFallsBackOnDamage) {
  // Four dictionaries, three of them pages. The spacing differs (a space, a line break, nothing)
  // and one name is followed directly by /Parent. The last is /Pages, which a careless prefix
  // match would count as a fourth page.
  std::string three_dicts = "%PDF-1.4\n";
  three_dicts +=
      "<< /Type /Page >> << /Type\r\n /Page/Parent 2 0 R >> << /Type/Page >> << /Type /Pages /Count 3 >>";
  // Input without a full PDF header has no count at all. Once the header is there the answer is at
  // least 1, even with no page dictionary or with /Count 0. The final case is real generated
  // output, where 200 line breaks fill four letter pages.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"%PDF", std::nullopt},
      {"not a pdf at all", std::nullopt},
      {"%PDF-1.4 x", 1},
      {three_dicts, 3},
      {"%PDF-1.4\n<< /Type /Pages /Kids [] /Count 0 >>\n", 1},
      {pdf_test::make_damaged_pdf(), 1},
      {text_to_pdf(std::string(200, '\n'), "na_letter"), 4},
  };
  for (const auto& [bytes, pages] : cases) EXPECT_EQ(count_pdf_pages(bytes), pages) << bytes.substr(0, 40);
  EXPECT_EQ(count_plain_page_dictionaries(three_dicts), 3u);

  // Pages packed into a compressed object stream are invisible to a plain-text scan.
  if (!pdf_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
  // The checks above have already run at this point, so a machine without qpdf misses only the
  // object-stream part.
  tolv_test::TempDir dir("tolv-page-count");
  pdf_test::write_file(dir / "plain.pdf", text_to_pdf(std::string(120, '\n'), "na_letter"));
  // Paths are quoted for the shell. A failure stops the test here, because the file read next
  // would not exist.
  ASSERT_EQ(pdf_test::run_tool("qpdf --object-streams=generate '" + (dir / "plain.pdf").string() + "' '" +
                               (dir / "packed.pdf").string() + "'")
                .status,
            0);
  const std::string packed = pdf_test::read_file(dir / "packed.pdf");
  // Zero proves that packing really hid the page dictionaries. The 3 expected next can therefore
  // come only from looking inside the compressed streams.
  EXPECT_EQ(count_plain_page_dictionaries(packed), 0u);
  EXPECT_EQ(count_pdf_pages(packed), 3u);
}

// Each test gets its own fixture object and with it a fresh directory, so file names cannot clash
// between tests.
class InspectDocumentTest : public ::testing::Test {
 protected:
  // Writes the bytes under the given name and inspects the resulting path. The name matters as
  // well as the content, since it appears in the result. With the defaults there is no format list
  // and no helper.
  Result<DocumentInspection> inspect(const std::string& name, const std::string& bytes,
                                     const Formats& formats = {}, bool helper = false) {
    return inspect_document(dir_.write(name, bytes).string(), list(formats), helper);
  }
  tolv_test::TempDir dir_{"tolv-inspect"};
};

// Walks through one tiny file of each kind. Assertions on the result itself come first, because
// the fields are read through it.
TEST_F(InspectDocumentTest, SmallFilesOfEveryKind) {
  auto text = inspect("a.txt", "a");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind_label, "Plain Text");
  EXPECT_EQ(text->mime, "text/plain");
  EXPECT_EQ(text->size_bytes, 1u);
  EXPECT_EQ(text->page_count, std::nullopt);
  EXPECT_EQ(text->delivery_strategy, "convert_pdf");
  EXPECT_TRUE(text->printable);

  // Two letters are enough for the kind, in spite of the .bin name.
  auto bmp = inspect("two.bin", "BM");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->kind_label, "BMP Image");
  EXPECT_EQ(bmp->page_count, 1u);  // even though its header cannot be read
  EXPECT_EQ(bmp->width_px, std::nullopt);
  EXPECT_EQ(bmp->preview_data_url, std::nullopt);

  auto heic = inspect("photo.HEIC", pdf_test::make_heic_header());
  ASSERT_TRUE(heic);
  EXPECT_EQ(heic->kind_label, "HEIC Photo");
  EXPECT_FALSE(heic->printable);
  EXPECT_EQ(heic->page_count, std::nullopt);
  EXPECT_EQ(heic->preview_data_url, std::nullopt);

  auto docx = inspect("Letter.DOCX", pdf_test::make_docx_bytes());
  ASSERT_TRUE(docx);
  EXPECT_EQ(docx->kind_label, "Office Document");
  EXPECT_EQ(docx->strategy_summary, "Export Office file to PDF before printing.");

  // Two JPEG pages make a two-page PDF. The raster-only list together with the helper leads to the
  // same URF plan as in the table of plans above.
  auto pdf = inspect(
      "scan.pdf",
      *assemble_pdf_from_jpeg_pages({pdf_test::make_jpeg(8, 8), pdf_test::make_jpeg(8, 8)}, 72, false),
      std::vector<std::string>{"image/urf", "image/pwg-raster"}, true);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->page_count, 2u);
  EXPECT_EQ(pdf->delivery_strategy, "rasterize_urf");

  auto damaged = inspect("broken.pdf", pdf_test::make_damaged_pdf());
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->kind_label, "PDF Document");
  EXPECT_EQ(damaged->page_count, 1u);

  // The explicit length keeps the embedded zero byte; built from the literal alone, the string
  // would end at "ab". That zero makes the file unknown although it is named .txt.
  auto nul = inspect("data.txt", std::string("ab\0cd", 5));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->kind_label, "Unknown File");
  EXPECT_FALSE(nul->printable);
}

TEST_F(InspectDocumentTest, OnlyTheFirst64KiBDecideTheKind) {
  // The three-byte euro sign starts at offset 65535, so only its first byte falls within the first
  // 65536. A character cut by that limit must not make the file look like binary data.
  std::string text(65'535, 'x');
  text += "\xE2\x82\xAC and more text after the header";
  auto cut = inspect("long.txt", text);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->kind_label, "Plain Text");

  // Offset 66000 lies past the limit, so this zero goes unseen, while the one in the small
  // data.txt case turned the file into an unknown kind.
  std::string late_zero(70'000, 'y');
  late_zero[66'000] = '\0';
  auto late = inspect("late.txt", late_zero);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->kind_label, "Plain Text");
}

TEST_F(InspectDocumentTest, LargePdfKeepsItsPlanButIsNotCounted) {
  const auto path = dir_ / "big.pdf";
  {
    // The inner scope closes the stream, so these bytes are in the file before its size is
    // changed.
    std::ofstream out(path, std::ios::binary);
    out << "%PDF-1.7\n<< /Type /Page >>\n";
  }
  // Growing the file to 40 MiB fills the rest with zeros without writing them out. A page
  // dictionary is present near the start, so the missing count comes from the size and not from a
  // lack of pages.
  ASSERT_EQ(::truncate(path.c_str(), 40L * 1024 * 1024), 0);
  auto big = inspect_document(path.string(), nullptr, false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->page_count, std::nullopt);
  EXPECT_EQ(big->size_bytes, 40u * 1024 * 1024);
  EXPECT_EQ(big->delivery_strategy, "native");
}

TEST_F(InspectDocumentTest, RasterImagesReportTheStoredSizeUnderTheReadCap) {
  // Orientation 6 calls for a quarter turn, which would show the picture as 60 × 120. The expected
  // numbers are the stored 120 × 60.
  auto photo = inspect("rotated.jpg", pdf_test::with_exif_orientation(pdf_test::make_jpeg(120, 60), 6),
                       std::vector<std::string>{"image/pwg-raster"});
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width_px, 120u);  // the orientation tag is not applied here
  EXPECT_EQ(photo->height_px, 60u);
  EXPECT_EQ(photo->page_count, 1u);
  EXPECT_EQ(photo->delivery_strategy, "rasterize_pwg");

  // A valid small JPEG padded to 30 MiB. Its header is intact at the front, so the absent
  // dimensions and preview are due to the size; the kind, the single page and the plan are still
  // reported.
  const auto big = dir_.write("big.jpg", pdf_test::make_jpeg(16, 16));
  ASSERT_EQ(::truncate(big.c_str(), 30L * 1024 * 1024), 0);
  auto large = inspect_document(big.string(), nullptr, false);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->kind_label, "JPEG Image");
  EXPECT_EQ(large->page_count, 1u);
  EXPECT_EQ(large->width_px, std::nullopt);
  EXPECT_EQ(large->height_px, std::nullopt);
  EXPECT_EQ(large->preview_data_url, std::nullopt);
  EXPECT_EQ(large->delivery_strategy, "native");
}

TEST_F(InspectDocumentTest, RouteCapabilitiesGiveTheFormatList) {
  const auto pdf = dir_.write("doc.pdf", text_to_pdf("x", "")).string();
  PrintCaps caps;
  caps.document_formats_supported = {"image/urf", "image/pwg-raster"};
  const std::tuple<std::optional<PrintCaps>, bool, std::string> cases[] = {
      {std::nullopt, false, "native"},
      {PrintCaps{}, false, "native"},  // capabilities with an empty list take anything
      {caps, false, "system_queue"},
      {caps, true, "rasterize_urf"},
  };
  // Capabilities affect the strategy alone, so the page count must be 1 in every case.
  for (const auto& [route_caps, helper, strategy] : cases) {
    auto inspection = inspect_document(pdf, route_caps, helper);
    ASSERT_TRUE(inspection);
    EXPECT_EQ(inspection->delivery_strategy, strategy);
    EXPECT_EQ(inspection->page_count, 1u);
  }
}

// Both refusals carry a sentence for the user and a short detail that tells the causes apart,
// under the same error kind.
TEST_F(InspectDocumentTest, RefusalsAreKindZero) {
  auto empty = inspect("empty.txt", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Selected file must be a non-empty regular file.");
  EXPECT_EQ(empty.error().detail, "empty file");
  EXPECT_EQ(empty.error().kind, ErrorKind::RefusedInput);
  EXPECT_TRUE(empty.error().before_effect);

  std::filesystem::create_directory(dir_ / "folder");
  auto folder = inspect_document((dir_ / "folder").string(), nullptr, false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Selected path is a folder, not a file.");
  EXPECT_EQ(folder.error().detail, "is_dir");
  EXPECT_EQ(folder.error().kind, ErrorKind::RefusedInput);
}

TEST_F(InspectDocumentTest, JsonKeepsFieldOrderAndNulls) {
  // 0xFF can never occur in UTF-8, so the display name falls back as a whole. The JSON path
  // instead keeps the valid é and replaces only the bad byte with U+FFFD, as the last check shows.
  auto text = inspect("caf\xC3\xA9 \xFF.txt", "hello");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->file_name, "document");  // not valid UTF-8
  const std::string json = document_inspection_to_json(*text);
  // Pins the order of the fields after the path and requires absent values to appear as null
  // instead of being left out. The path depends on the temporary directory, so only its beginning
  // and its end are checked.
  const std::string expected_tail =
      "\"file_name\":\"document\",\"kind_label\":\"Plain Text\",\"mime\":\"text/plain\",\"size_bytes\":5,"
      "\"page_count\":null,\"width_px\":null,\"height_px\":null,\"printable\":true,"
      "\"delivery_strategy\":\"convert_pdf\",\"strategy_summary\":\"Paginate plain text to Courier PDF "
      "automatically.\",\"preview_data_url\":null}";
  EXPECT_TRUE(json.starts_with("{\"file_path\":\"")) << json;
  EXPECT_TRUE(json.ends_with(expected_tail)) << json;
  EXPECT_NE(json.find("caf\xC3\xA9 \xEF\xBF\xBD.txt\""), std::string::npos) << json;
}

}  // namespace
}  // namespace tolv
