// The capabilities reader on the dialect features scanners mix: sources and duplex by element
// name, sets over the whole document, bounds, and what counts as an empty answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_core/escl/scanner_capabilities.hpp"
#include "test_files.hpp"

namespace tolv {
namespace {

// The span handed to the reader points into body, which the caller keeps alive until the call
// returns, so no copy is made here.
Result<ScanCaps> parse(const std::string& body) { return parse_scanner_capabilities(escl_test::bytes(body)); }

// The fixed model name keeps each document from counting as empty. Without it a case such as a
// lone DuplexInputCaps, which yields no source, would fail to parse instead of returning an empty
// source list.
std::string caps_doc(const std::string& inner) {
  return R"(<?xml version="1.0"?><scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:MakeAndModel>M</pwg:MakeAndModel>)" +
         inner + "</scan:ScannerCapabilities>";
}

// A duplex marker counts only while a feeder element is open. DuplexInputCaps or a true
// SupportsDuplex inside Adf or Feeder adds "ADF Duplex" to the sources and sets the flag; the same
// elements outside leave both alone.
TEST(EsclCapabilities, SourcesAndDuplexFollowElementNames) {
  struct Case {
    const char* name;
    std::string inner;
    // Compared element by element, so a new case must list its sources in sorted order: "ADF
    // Duplex", "Feeder", "Platen".
    std::vector<std::string> sources;
    bool duplex;
  };
  // The nested case opens Adf and then Feeder, closes both, and only then shows duplex elements. A
  // reader that remembered having seen a feeder, instead of tracking which ones are still open,
  // would report duplex there.
  const std::vector<Case> cases = {
      {"platen and simplex adf",
       "<scan:Platen><scan:PlatenInputCaps/></scan:Platen><scan:Adf><scan:AdfSimplexInputCaps/></scan:Adf>",
       {"Feeder", "Platen"},
       false},
      {"adf duplex caps",
       "<scan:Platen><scan:PlatenInputCaps/></scan:Platen><scan:Adf><scan:AdfSimplexInputCaps/"
       "><scan:AdfDuplexInputCaps/></scan:Adf>",
       {"ADF Duplex", "Feeder", "Platen"},
       true},
      {"adf option duplex",
       "<scan:Adf><scan:AdfOptions><scan:AdfOption>Duplex</scan:AdfOption></scan:AdfOptions></scan:Adf>",
       {"ADF Duplex", "Feeder"},
       true},
      {"adf option paper detection",
       "<scan:Adf><scan:AdfOptions><scan:AdfOption>DetectPaperLoaded</scan:AdfOption></scan:AdfOptions></"
       "scan:Adf>",
       {"Feeder"},
       false},
      {"duplex caps outside a feeder", "<scan:DuplexInputCaps/>", {}, false},
      {"duplex caps inside adf",
       "<scan:Adf><scan:DuplexInputCaps/></scan:Adf>",
       {"ADF Duplex", "Feeder"},
       true},
      {"duplex flag text in feeder",
       "<Feeder><SupportsDuplex> TRUE </SupportsDuplex></Feeder>",
       {"ADF Duplex", "Feeder"},
       true},
      {"duplex flag text outside feeder", "<SupportsDuplex>true</SupportsDuplex>", {}, false},
      {"duplex after nested feeders have closed",
       "<scan:Adf><Feeder><AdfInfo/></Feeder></scan:Adf><scan:DuplexInputCaps/>"
       "<SupportsDuplex>true</SupportsDuplex>",
       {"Feeder"},
       false},
      {"flatbed name", "<FlatbedCaps/>", {"Platen"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = parse(caps_doc(c.inner));
    // The assertion leaves the test on failure, so the lines below never read a value that is
    // absent.
    ASSERT_TRUE(caps) << caps.error().detail;
    EXPECT_EQ(caps->sources, c.sources);
    EXPECT_EQ(caps->feeder_duplex_supported, c.duplex);
  }
}

// When several inputs state a maximum, the smallest usable one stands for the whole scanner. Page
// sizes follow from it: at 300 dots per inch A4 needs 2480 x 3508 and letter 2550 x 3300, and a
// size is listed when both sides fit.
TEST(EsclCapabilities, MaximaAreTheSmallestOfferedAndGivePageSizes) {
  struct Case {
    const char* name;
    std::string inner;
    // Stays empty when no usable value was found, which is different from a maximum of zero. One
    // missing side is enough to leave the page sizes empty.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::vector<std::string> page_sizes;
  };
  // In the second case heights 3508 and 3300 give 3300, so A4 drops out while letter still fits
  // exactly. In the fourth, widths 0 and 50001 are discarded and 50000 is kept, which puts the
  // upper bound for width at 50000 inclusive; height 100001 is discarded too, and the signed
  // "+3508" reads as 3508.
  const std::vector<Case> cases = {
      {"platen fits both",
       "<scan:Platen><scan:MaxWidth>2550</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight></scan:Platen>",
       2550,
       3508,
       {"a4", "letter"}},
      {"shorter adf drops a4",
       "<scan:Platen><scan:MaxWidth>2550</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight></scan:Platen>"
       "<scan:Adf><scan:MaxHeight>3300</scan:MaxHeight></scan:Adf>",
       2550,
       3300,
       {"letter"}},
      {"narrow gives a4 only",
       "<scan:MaxWidth>2480</scan:MaxWidth><scan:MaxHeight>3508</scan:MaxHeight>",
       2480,
       3508,
       {"a4"}},
      {"zero and too large ignored",
       "<scan:MaxWidth>0</scan:MaxWidth><scan:MaxWidth>50001</scan:MaxWidth><scan:MaxHeight>100001</"
       "scan:MaxHeight>"
       "<scan:MaxHeight>+3508</scan:MaxHeight><scan:MaxWidth>50000</scan:MaxWidth>",
       50000,
       3508,
       {"a4", "letter"}},
      {"height unknown gives no sizes", "<scan:MaxWidth>2550</scan:MaxWidth>", 2550, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = parse(caps_doc(c.inner));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->max_width_300ths, c.width);
    EXPECT_EQ(caps->max_height_300ths, c.height);
    EXPECT_EQ(caps->page_sizes, c.page_sizes);
  }
}

TEST(EsclCapabilities, ListsAreSortedSetsOverTheWholeDocument) {
  // Horizontal, vertical and optical resolutions all feed one set. Of 300, 300, 600, 30, 4800,
  // "300dpi", 2400 and 50, the values 30 and 4800 are out of range, "300dpi" is not a plain number
  // and the second 300 is a duplicate, which leaves 50, 300, 600 and 2400.
  const auto caps = parse(
      caps_doc("<scan:Platen><scan:XResolution>300</scan:XResolution><scan:YResolution>300</scan:YResolution>"
               "<scan:YResolution>600</scan:YResolution><scan:XResolution>30</scan:XResolution>"
               "<scan:XResolution>4800</scan:XResolution><scan:XResolution>300dpi</scan:XResolution>"
               "<scan:OpticalResolution>2400</scan:OpticalResolution><scan:XResolution>50</scan:XResolution>"
               "<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat><scan:DocumentFormatExt> image/jpeg "
               "</scan:DocumentFormatExt>"
               "<pwg:DocumentFormat>application/pdf</pwg:DocumentFormat>"
               "<scan:ColorMode>RGB24</scan:ColorMode><scan:ColorMode>Grayscale8</"
               "scan:ColorMode><scan:ColorMode>RGB24</scan:ColorMode>"
               "</scan:Platen>"));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->resolutions, (std::vector<std::uint32_t>{50, 300, 600, 2400}));
  // The padded image/jpeg from DocumentFormatExt is trimmed before it enters the set, so it merges
  // with the one from DocumentFormat.
  EXPECT_EQ(caps->formats, (std::vector<std::string>{"application/pdf", "image/jpeg"}));
  EXPECT_EQ(caps->color_modes, (std::vector<std::string>{"Grayscale8", "RGB24"}));
  EXPECT_TRUE(caps->current);
}

// The two fields differ in what they skip. The first name is taken at once, with its white space
// trimmed, while "not a uuid" is passed over and the next UUID wins. That one loses its urn:uuid:
// prefix and is put in lower case, and "later" no longer changes it.
TEST(EsclCapabilities, IdentityKeepsTheFirstUsableValue) {
  const auto caps = parse_scanner_capabilities(escl_test::bytes(
      "<ScannerCapabilities><MakeAndModel>  First  </MakeAndModel><MakeAndModel>Second</MakeAndModel>"
      "<UUID>not a uuid</UUID><UUID>urn:uuid:ABCDEF01-0000-1000-8000-0018D7024A10</UUID><UUID>later</UUID>"
      "</ScannerCapabilities>"));
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->make_and_model, "First");
  EXPECT_EQ(caps->uuid, "abcdef01-0000-1000-8000-0018d7024a10");
}

// A 4 MiB reply whose one entity grows every reference thirty-fold.
std::string amplifying_document() {
  // Each "&a;" takes 3 bytes and stands for 95, so about 1.33 million references would expand to
  // roughly 127 million bytes. The document itself stays below the 4194304-byte limit on
  // capability replies, so the size limit alone would not stop it.
  std::string doc =
      "<!DOCTYPE r [<!ENTITY a \"" + std::string(95, 'x') + "\">]><ScannerCapabilities><MakeAndModel>";
  while (doc.size() < 4000000) doc += "&a;";
  return doc + "</MakeAndModel></ScannerCapabilities>";
}

// Two messages separate the failures: one for a body that cannot be read as XML, the other for
// readable XML that holds no scanner capabilities. Colour modes alone fall into the second group.
TEST(EsclCapabilities, EmptyAndUnreadableDocumentsFail) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"entities that expand far beyond the reply", amplifying_document(),
       "Scanner returned unreadable capabilities XML."},
      {"colour modes alone", "<ScannerCapabilities><ColorMode>RGB24</ColorMode></ScannerCapabilities>",
       "Endpoint did not return scanner capabilities."},
      {"an html page", "<html><body><h1>Login</h1></body></html>",
       "Endpoint did not return scanner capabilities."},
      {"truncated", "<ScannerCapabilities><MakeAndModel>X</MakeAndModel><Platen>",
       "Scanner returned unreadable capabilities XML."},
      {"not xml at all", "HTTP/1.1 200 OK", "Scanner returned unreadable capabilities XML."},
      {"empty body", "", "Scanner returned unreadable capabilities XML."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = parse(c.body);
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().message, c.message);
    EXPECT_EQ(caps.error().kind, ErrorKind::CapabilityOrPreflight);
    EXPECT_TRUE(caps.error().before_effect);
    // The reader is given a body and no response, so its error carries no HTTP status.
    EXPECT_FALSE(caps.error().http_status);
  }
  const auto empty = parse("<ScannerCapabilities/>");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().detail, "empty eSCL capabilities");

  // A model name alone makes the answer count as capabilities, even though no source was found.
  // This is the rule that caps_doc relies on.
  const auto model_only =
      parse("<ScannerCapabilities><MakeAndModel>Only</MakeAndModel></ScannerCapabilities>");
  ASSERT_TRUE(model_only);
  EXPECT_TRUE(model_only->sources.empty());

  // Declaring an entity is not refused in itself: two references to a five-letter text expand
  // normally. It is the growth in the amplifying case that makes the document unreadable.
  const auto small_entity = parse(
      "<!DOCTYPE r [<!ENTITY m \"Model\">]><ScannerCapabilities><MakeAndModel>&m; &m;</MakeAndModel>"
      "</ScannerCapabilities>");
  ASSERT_TRUE(small_entity) << small_entity.error().detail;
  EXPECT_EQ(small_entity->make_and_model, "Model Model");
}

// What real scanners send: no declaration, comments and a BOM before the root, CRLF, undeclared
// and many prefixes, stray ampersands and Latin-1 bytes in a model name.
TEST(EsclCapabilities, ToleratesWhatScannersSend) {
  // Each oddity sits on a field that is checked below. The line breaks around 300 must be trimmed
  // before the number is read, and the CDATA text must stay out of the format, which would
  // otherwise become "ignoredimage/jpeg".
  const std::string body =
      "\xEF\xBB\xBF<!-- generated by firmware -->\r\n<!-- second -->\r\n"
      "<x:ScannerCapabilities xmlns:x=\"urn:a\" xmlns:y=\"urn:b\" xmlns:z=\"urn:c\">\r\n"
      "  <undeclared:MakeAndModel>Soci\xE9t\xE9 R&D &amp; Co</undeclared:MakeAndModel>\r\n"
      "  <y:Platen><y:PlatenInputCaps><q:XResolution>\r\n300\r\n</q:XResolution>"
      "<y:DocumentFormatExt><![CDATA[ignored]]>image/jpeg</y:DocumentFormatExt></y:PlatenInputCaps></"
      "y:Platen>\r\n"
      "</x:ScannerCapabilities>\r\n";
  const auto caps = parse(body);
  ASSERT_TRUE(caps) << caps.error().detail;
  // Each Latin-1 byte E9 becomes the three-byte UTF-8 replacement character, the stray ampersand
  // in R&D stays as written, and &amp; is decoded. Hex escapes take in all hex digits that follow,
  // so a letter from a to f straight after one would need a split literal.
  EXPECT_EQ(caps->make_and_model, "Soci\xEF\xBF\xBDt\xEF\xBF\xBD R&D & Co");
  EXPECT_EQ(caps->sources, std::vector<std::string>{"Platen"});
  EXPECT_EQ(caps->resolutions, std::vector<std::uint32_t>{300});
  EXPECT_EQ(caps->formats, std::vector<std::string>{"image/jpeg"});
}

}  // namespace
}  // namespace tolv
