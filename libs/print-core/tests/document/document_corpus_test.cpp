// The whole print path over a corpus made here: every file is inspected and prepared for a
// raw-socket route (PDF only), and every PDF this system writes must satisfy qpdf and poppler.
#include <gtest/gtest.h>

#include <regex>

#include "pdf_corpus.hpp"
#include "print_core/document/inspection.hpp"
#include "print_core/document/prepare.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

// One file of the corpus together with what inspecting and preparing it must give. An empty width
// means that no pixel size is expected. The test then expects no preview either, and checks the
// resulting PDF for text instead of for an image. Rows are filled by position, so a new field must
// be added to every row in the same place.
struct CorpusFile {
  std::string name;
  std::string bytes;
  std::string kind_label;
  std::optional<std::uint32_t> width;  // as the header stores it
  std::optional<std::uint32_t> height;
  // Any plan other than "unsupported" must also be reported as printable.
  std::string plan;  // for a route that takes only PDF
  // When false for a supported file, the prepared bytes must equal the input exactly.
  bool converted;    // prepare writes a new PDF
};

std::vector<CorpusFile> corpus() {
  const std::string scripts =
      "Latin: The quick brown fox\n"
      "Greek: \xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85\n"
      "Cyrillic: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"
      "CJK: \xE4\xBD\xA0\xE5\xA5\xBD\n"
      "Arabic: \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\n";
  // The rotated photo expects 120 by 60 here because inspection reports the stored sides; only the
  // finished PDF has them swapped. The damaged PDF is still expected to be "native", so it goes
  // through unrepaired.
  return {
      {"rotated.jpg", pdf_test::with_exif_orientation(pdf_test::make_jpeg(120, 60), 6), "JPEG Image", 120, 60,
       "convert_pdf", true},
      {"clear.png", pdf_test::make_transparent_png(64, 32), "PNG Image", 64, 32, "convert_pdf", true},
      {"anim.gif", pdf_test::make_gif(50, 30), "GIF Image", 50, 30, "convert_pdf", true},
      {"old.bmp", pdf_test::make_bmp(33, 17), "BMP Image", 33, 17, "convert_pdf", true},
      {"web.webp", pdf_test::make_webp(40, 24), "WebP Image", 40, 24, "convert_pdf", true},
      {"scan.tif", pdf_test::make_tiff(21, 13), "TIFF Image", 21, 13, "convert_pdf", true},
      {"scripts.txt", scripts, "Plain Text", std::nullopt, std::nullopt, "convert_pdf", true},
      {"letter.docx", pdf_test::make_docx_bytes(), "Office Document", std::nullopt, std::nullopt,
       "unsupported", false},
      {"photo.heic", pdf_test::make_heic_header(), "HEIC Photo", std::nullopt, std::nullopt, "unsupported",
       false},
      {"broken.pdf", pdf_test::make_damaged_pdf(), "PDF Document", std::nullopt, std::nullopt, "native",
       false},
  };
}

TEST(DocumentCorpusTest, EveryFileIsInspectedAndPreparedForARawSocketRoute) {
  if (!pdf_test::have_tool("qpdf") || !pdf_test::have_tool("pdfimages"))
    GTEST_SKIP() << "qpdf or poppler missing";
  tolv_test::TempDir dir("tolv-document-corpus");
  const std::vector<std::string> pdf_only = {"application/pdf"};
  for (const auto& file : corpus()) {
    SCOPED_TRACE(file.name);
    const auto path = dir.write(file.name, file.bytes);

    auto inspection = inspect_document(path.string(), &pdf_only, false);
    ASSERT_TRUE(inspection);
    EXPECT_EQ(inspection->kind_label, file.kind_label);
    EXPECT_EQ(inspection->width_px, file.width);
    EXPECT_EQ(inspection->height_px, file.height);
    EXPECT_EQ(inspection->delivery_strategy, file.plan);
    EXPECT_EQ(inspection->printable, file.plan != "unsupported");
    EXPECT_EQ(inspection->preview_data_url.has_value(), file.width.has_value());
    if (file.width && inspection->preview_data_url) {
      EXPECT_TRUE(inspection->preview_data_url->starts_with("data:image/jpeg;base64,"));
      EXPECT_EQ(inspection->page_count, 1u);
    }

    // Inspection only predicts the route; this call has to bear the prediction out for the same
    // file and the same list of accepted types.
    auto prepared = prepare_print_document(path.string(), pdf_only, "iso_a4_210x297mm");
    if (file.plan == "unsupported") {
      ASSERT_FALSE(prepared);
      EXPECT_TRUE(prepared.error().before_effect);
      // A refused file has no prepared value, so nothing below may read it.
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().message << " / " << prepared.error().detail;
    EXPECT_EQ(prepared->mime, "application/pdf");
    EXPECT_EQ(prepared->file_name, file.name);
    // Checks both directions: a converted file must differ from its input, and a native one must
    // match it byte for byte.
    EXPECT_EQ(prepared->bytes == file.bytes, !file.converted);
    // The native file is the deliberately damaged PDF, so it is not put through the PDF tools.
    if (!file.converted) continue;

    const auto pdf = dir / (file.name + ".pdf");
    pdf_test::write_file(pdf, prepared->bytes);
    EXPECT_TRUE(pdf_test::passes_pdf_tools(pdf));
    const auto images = pdf_test::run_tool("pdfimages -list '" + pdf.string() + "'");
    if (file.width) {
      // Upright: the EXIF-rotated photo is stored 60 wide and 120 high.
      const auto expected = file.name == "rotated.jpg"
                                ? std::string("60\\s+120")
                                : std::to_string(*file.width) + "\\s+" + std::to_string(*file.height);
      // The pattern follows the pdfimages columns: type, width, height, colour, components, bits
      // and encoding. For clear.png it is 64, 32, rgb, 3, 8, jpeg, so the transparent picture must
      // arrive as plain three-channel JPEG.
      EXPECT_TRUE(
          std::regex_search(images.output, std::regex("image\\s+" + expected + "\\s+rgb\\s+3\\s+8\\s+jpeg")))
          << images.output;
    } else {
      const auto text = pdf_test::run_tool("pdftotext '" + pdf.string() + "' -");
      EXPECT_NE(text.output.find("Latin: The quick brown fox"), std::string::npos) << text.output;
      EXPECT_NE(text.output.find("Greek: ???? ???"), std::string::npos) << text.output;
    }
  }
}

}  // namespace
}  // namespace tolv
