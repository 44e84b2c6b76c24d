// The ScanSettings document of both profiles and the refusals of bad tickets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/scan_settings.hpp"

namespace tolv {
namespace {

// Builds tickets and compares the ScanSettings XML made from them, first as whole documents for
// both profiles and then by fragments for single ticket fields. Whole-document comparison fixes
// the element order, which differs between the profiles. The last tests cover the refusals, whose
// order decides which error is reported for a ticket with several faults, and the helpers that map
// formats and sources.
ScanTicket ticket(std::string source, std::string format, std::string color, std::string page_size,
                  std::uint32_t dpi = 300) {
  ScanTicket t;
  t.source = std::move(source);
  t.format = std::move(format);
  t.color_mode = std::move(color);
  t.page_size = std::move(page_size);
  t.resolution = dpi;
  return t;
}

// Source, page size and duplex are all given, so region, InputSource and Duplex lines all appear.
// The region is in 1/300 inch whatever the resolution: A4 is 210 mm / 25.4 x 300 = 2480 wide and
// stays so at 600 dpi. Only the two resolution lines carry the 600.
TEST(EsclScanSettings, MopriaDocumentWithEveryOptionalLine) {
  const auto doc =
      build_scan_settings_xml(ticket("ADF-Duplex", "pdf", "grey", "A4", 600), EsclProfile::Mopria, true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<scan:ScanSettings xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\" "
            "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">\n"
            "  <pwg:Version>2.0</pwg:Version>\n"
            "  <scan:Intent>Document</scan:Intent>\n"
            "  <pwg:ScanRegions>\n"
            "    <pwg:ScanRegion>\n"
            "      <pwg:XOffset>0</pwg:XOffset>\n"
            "      <pwg:YOffset>0</pwg:YOffset>\n"
            "      <pwg:Width>2480</pwg:Width>\n"
            "      <pwg:Height>3508</pwg:Height>\n"
            "      <pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>\n"
            "    </pwg:ScanRegion>\n"
            "  </pwg:ScanRegions>\n"
            "  <pwg:InputSource>Feeder</pwg:InputSource>\n"
            "  <scan:ColorMode>Grayscale8</scan:ColorMode>\n"
            "  <scan:XResolution>600</scan:XResolution>\n"
            "  <scan:YResolution>600</scan:YResolution>\n"
            "  <pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>\n"
            "  <scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>\n"
            "  <scan:Duplex>true</scan:Duplex>\n"
            "</scan:ScanSettings>");
}

// Source auto and page size automatic leave the choice to the scanner, so InputSource and the
// region are omitted. Duplex is omitted too although it is requested, because no feeder was
// chosen. The empty format becomes JPEG, and 75 is the lowest resolution allowed.
TEST(EsclScanSettings, AirScanDocumentWithoutOptionalLines) {
  const auto doc =
      build_scan_settings_xml(ticket(" auto ", "", "color", "automatic", 75), EsclProfile::AirScan, true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
            "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">\n"
            "  <pwg:Version>2.0</pwg:Version>\n"
            "  <scan:Intent>TextAndGraphic</scan:Intent>\n"
            "  <scan:ColorMode>RGB24</scan:ColorMode>\n"
            "  <scan:XResolution>75</scan:XResolution>\n"
            "  <scan:YResolution>75</scan:YResolution>\n"
            "  <pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>\n"
            "  <scan:DocumentFormatExt>image/jpeg</scan:DocumentFormatExt>\n"
            "</scan:ScanSettings>");
}

// AirScan puts the units first and the offsets last, the reverse of Mopria, and adds the MustHonor
// attribute. The block ends with a newline so that the next element can follow it directly.
TEST(EsclScanSettings, AirScanRegionOrderAndLetterSize) {
  EXPECT_EQ(a4_scan_region(EsclProfile::AirScan),
            "  <pwg:ScanRegions pwg:MustHonor=\"true\">\n"
            "    <pwg:ScanRegion>\n"
            "      <pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>\n"
            "      <pwg:Width>2480</pwg:Width>\n"
            "      <pwg:Height>3508</pwg:Height>\n"
            "      <pwg:XOffset>0</pwg:XOffset>\n"
            "      <pwg:YOffset>0</pwg:YOffset>\n"
            "    </pwg:ScanRegion>\n"
            "  </pwg:ScanRegions>\n");
  const auto doc = build_scan_settings_xml(ticket("", "jpeg", "", "Letter"), EsclProfile::AirScan, false);
  ASSERT_TRUE(doc);
  // Letter is 8.5 x 300 = 2550 by 11 x 300 = 3300. The search text spans two lines, so it also
  // proves that the height directly follows the width.
  EXPECT_NE(doc->find("<pwg:Width>2550</pwg:Width>\n      <pwg:Height>3300</pwg:Height>"), std::string::npos);
}

// Field values are matched without regard to case or outer blanks. Each row checks for fragments,
// so it doesn't depend on the rest of the document.
TEST(EsclScanSettings, TicketFieldsMapToEsclValues) {
  struct Case {
    ScanTicket t;
    EsclProfile profile;
    // Asks for duplex, but the line is written only for a feeder source: Flatbed and an empty
    // source leave it out even when this is true.
    bool duplex;
    std::vector<std::string> present;
    // Catches lines that should have been left out, which the search for present fragments can't
    // notice.
    std::vector<std::string> absent;
  };
  // Two rows are easy to misread. "Line Art" with a space is not recognised and falls back to
  // RGB24, while "lineart" gives BlackAndWhite1. A PDF ticket under AirScan asks for image/jpeg,
  // so application/pdf must not appear.
  const std::vector<Case> cases = {
      {ticket("Flatbed", "jpg", "Grey", ""),
       EsclProfile::Mopria,
       true,
       {"<pwg:InputSource>Platen</pwg:InputSource>", "Grayscale8", "<pwg:DocumentFormat>image/jpeg<"},
       {"Duplex"}},
      {ticket("glass", " JPG ", "GRAYSCALE", ""),
       EsclProfile::Mopria,
       false,
       {"Platen", "Grayscale8", "image/jpeg"},
       {}},
      {ticket("adf-duplex", "tif", "Grayscale8", ""),
       EsclProfile::AirScan,
       true,
       {"Feeder", "<scan:Duplex>true</scan:Duplex>", "image/tiff"},
       {}},
      {ticket("adf", "tiff", "Line Art", ""),
       EsclProfile::AirScan,
       true,
       {"Feeder", "RGB24", "<scan:Duplex>true"},
       {}},
      {ticket("adf", "PDF", "lineart", ""),
       EsclProfile::Mopria,
       false,
       {"BlackAndWhite1", "application/pdf"},
       {"Duplex"}},
      {ticket("feeder", "pdf", "bw", ""),
       EsclProfile::AirScan,
       false,
       {"BlackAndWhite1", "image/jpeg"},
       {"application/pdf"}},
      {ticket("", "", "blackandwhite1", ""),
       EsclProfile::Mopria,
       true,
       {"BlackAndWhite1"},
       {"InputSource", "Duplex", "ScanRegion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.source + "/" + c.t.format + "/" + c.t.color_mode);
    const auto doc = build_scan_settings_xml(c.t, c.profile, c.duplex);
    ASSERT_TRUE(doc) << doc.error().message;
    for (const auto& p : c.present) EXPECT_NE(doc->find(p), std::string::npos) << p;
    for (const auto& a : c.absent) EXPECT_EQ(doc->find(a), std::string::npos) << a;
    // An omitted line must take its newline with it, so there is no blank line in the middle and
    // no newline at the end.
    EXPECT_FALSE(doc->ends_with("\n"));
    EXPECT_EQ(doc->find("\n\n"), std::string::npos);
  }
}

// Resolution is checked first, then format, then page size, and the first fault found is the one
// reported.
TEST(EsclScanSettings, RefusalsInTheirOrder) {
  struct Case {
    ScanTicket t;
    const char* message;
    const char* detail;
  };
  // The first row has three faults and reports the 74 dpi. The third has a valid 1200 dpi, so its
  // PNG is reported before the a5. Messages quote the value trimmed and in lower case, as " A5 "
  // becomes 'a5'. The page size "auto" is refused although "automatic" is accepted.
  const std::vector<Case> cases = {
      {ticket("", "png", "", "a5", 74), "Scan resolution must be between 75 and 1200 DPI.", "invalid dpi 74"},
      {ticket("", "webp", "", "", 1201), "Scan resolution must be between 75 and 1200 DPI.",
       "invalid dpi 1201"},
      {ticket("", " PNG ", "", "a5", 1200),
       "Direct eSCL scanning does not support PNG. Use PDF, JPEG, or TIFF.", "escl png unsupported"},
      {ticket("", "WebP", "", ""), "Unsupported scan format 'webp'.", "unsupported scan format webp"},
      {ticket("", "pdf", "", " A5 "), "Unsupported scan page size 'a5'.", "unsupported page_size a5"},
      {ticket("", "pdf", "", "auto"), "Unsupported scan page size 'auto'.", "unsupported page_size auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Both profiles must refuse alike, even though AirScan replaces PDF with JPEG.
    for (const auto profile : {EsclProfile::AirScan, EsclProfile::Mopria}) {
      const auto doc = build_scan_settings_xml(c.t, profile, false);
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().message, c.message);
      EXPECT_EQ(doc.error().detail, c.detail);
      EXPECT_EQ(doc.error().kind, ErrorKind::RefusedInput);
      EXPECT_TRUE(doc.error().before_effect);
      // The refusal comes from the ticket alone, so there is no HTTP answer to report.
      EXPECT_FALSE(doc.error().http_status);
    }
  }
}

TEST(EsclScanSettings, FormatAndSourceHelpers) {
  // An empty format takes the profile's default: PDF for Mopria, JPEG for AirScan.
  EXPECT_EQ(*escl_document_format(EsclProfile::Mopria, ""), "application/pdf");
  EXPECT_EQ(*escl_document_format(EsclProfile::AirScan, " Pdf "), "image/jpeg");
  EXPECT_EQ(*escl_document_format(EsclProfile::AirScan, "TIF"), "image/tiff");
  // Duplex is recognised after a space or a hyphen and in either case; a plain adf is not duplex.
  EXPECT_TRUE(source_is_duplex("ADF Duplex"));
  EXPECT_TRUE(source_is_duplex("feeder-DUPLEX"));
  EXPECT_FALSE(source_is_duplex("adf"));
  EXPECT_TRUE(source_is_platen(" Flatbed"));
  EXPECT_TRUE(source_is_platen("GLASS"));
  EXPECT_FALSE(source_is_platen("feeder"));
}

}  // namespace
}  // namespace tolv
