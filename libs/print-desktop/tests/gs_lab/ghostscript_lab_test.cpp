// With Debian's real Ghostscript: the probe, a rewrite that shrinks a scan-like PDF, and a
// rewrite that would grow a tiny PDF and so keeps it.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "print_desktop/gs/ghostscript.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// One page holding one uncompressed grey image of side x side pixels on a letter page.
std::string pdf_with_image(int side) {
  // The pixel value is (7x + 3y) modulo 256, so x = 30 and y = 20 give 270, stored as 14. The
  // varied pattern fills the image with changing grey levels, and the same side gives the same
  // bytes.
  std::string image;
  image.reserve(static_cast<std::size_t>(side) * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      image.push_back(static_cast<char>((x * 7 + y * 3) & 0xFF));
    }
  }
  // An image is drawn into a unit square, so this matrix stretches it over the whole 612 by 792
  // point page.
  const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q\n";
  // The position in this list fixes the object number, first entry 1, and references such as "4 0
  // R" rely on it. Reordering entries means renumbering those.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
          std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
          std::to_string(image.size()) + " >>\nstream\n" + image + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table must
    // give the byte where "N 0 obj" starts.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects: entry 0 is the head of the free list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, so the space before the newline belongs to
    // the format.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class GhostscriptLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!find_ghostscript()) {
      GTEST_SKIP() << "gs is not installed";
    }
  }
  tolv_test::TempDir dir;
};

TEST_F(GhostscriptLab, ProbeAnswers) { EXPECT_TRUE(probe_ghostscript()); }

TEST_F(GhostscriptLab, ScanLikePdfIsRewrittenSmaller) {
  // 2400 pixels over 8.5 by 11 inches are about 282 by 218 per inch, and the raw image takes
  // 5760000 bytes, which leaves plenty to shrink.
  const auto pdf = dir.write("scan.pdf", pdf_with_image(2400));
  // Read before the call, since compression replaces the file under the same name.
  const auto before = fs::file_size(pdf);
  const std::string note = compress_pdf_with_ghostscript(pdf);
  const auto after = fs::file_size(pdf);
  EXPECT_LT(after, before);
  EXPECT_EQ(note, "Compressed PDF from " + std::to_string(before / 1024) + " KB to " +
                      std::to_string(after / 1024) + " KB.");
  EXPECT_TRUE(pdf_looks_complete(pdf));
  // A single directory entry means that no temporary output was left beside the PDF.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(GhostscriptLab, RewriteThatIsNotSmallerKeepsTheOriginal) {
  const std::string original = pdf_with_image(1);
  const auto pdf = dir.write("tiny.pdf", original);
  EXPECT_EQ(compress_pdf_with_ghostscript(pdf), "Original PDF was already smaller; kept original.");
  // Comparing the bytes, not just the size, shows that the original was not rewritten.
  EXPECT_EQ(tolv_test::read_file(pdf), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tolv
