/*
 * Feeds literal JSON text to the three parsers for bridge replies (raster manifest, scanner list,
 * scan result) and checks the struct or the error text that comes back. Each parser returns either
 * a value or an error with a description, so a test first asserts which of the two it holds and
 * then reads it. The cases share one set of reading rules: unknown keys are skipped, an object may
 * also be written as an array in field order, and numbers must fit their field's type. No state
 * passes between the tests.
 */
#include "print_desktop/apple_bridge/replies.hpp"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(RasterManifestJson, ReadsObjectAndArrayForms) {
  // The unknown key "extra" holds a nested array and object, so skipping it means reading a whole
  // value, not one token. Blank lines after the manifest are accepted, while other text there is
  // refused in the next test.
  const auto object = parse_raster_manifest_json(
      R"({"pages":[{"file":"/t/p1.raw","width":2,"height":3,"color_space":"gray","dpi":300,"extra":[1,{}]}]})"
      "\n\n \r\n");
  ASSERT_TRUE(object.has_value()) << object.error().description;
  ASSERT_EQ(object->pages.size(), 1u);
  EXPECT_EQ(object->pages[0], (RasterPageJson{"/t/p1.raw", 2, 3, "gray", 300}));

  // Each struct becomes an array of its fields in order. The outer brackets are the manifest with
  // its single field, the next pair is the page list, and the innermost holds one page's five
  // values.
  const auto array = parse_raster_manifest_json(R"([[["/t/p1.raw",2,3,"gray",300]]])");
  ASSERT_TRUE(array.has_value()) << array.error().description;
  EXPECT_EQ(*array, *object);
}

TEST(RasterManifestJson, RefusesWhatTheRulesRefuse) {
  // The json member is a std::string because the truncated case is joined at run time from the
  // page text. Only a part of each description is compared here; full texts with positions are
  // checked in BridgeJson.
  struct Case {
    const char* what;
    std::string json;
    const char* description_part;
  };
  const std::string page = R"({"file":"f","width":1,"height":1,"color_space":"rgb","dpi":300})";
  // Columns count from 1. In the first case the manifest fills columns 1 to 12, a space is 13, and
  // the second value starts at 14. In the repeated key case column 13 is the opening quote of the
  // second "pages". 1.0 and 1e2 are whole numbers in value, yet their notation alone makes them
  // unfit for u32.
  const Case cases[] = {
      {"second value after the manifest", R"({"pages":[]} {"pages":[]})",
       "trailing characters at line 1 column 14"},
      {"missing pages", R"({})", "missing field `pages`"},
      {"repeated key", R"({"pages":[],"pages":[]})", "duplicate field `pages` at line 1 column 13"},
      {"width with a fraction",
       R"({"pages":[{"file":"f","width":1.0,"height":1,"color_space":"g","dpi":1}]})", "expected u32"},
      {"width with an exponent",
       R"({"pages":[{"file":"f","width":1e2,"height":1,"color_space":"g","dpi":1}]})", "expected u32"},
      {"negative height", R"({"pages":[{"file":"f","width":1,"height":-1,"color_space":"g","dpi":1}]})",
       "u32"},
      {"dpi past 32 bits",
       R"({"pages":[{"file":"f","width":1,"height":1,"color_space":"g","dpi":4294967296}]})", "u32"},
      {"null file", R"({"pages":[{"file":null,"width":1,"height":1,"color_space":"g","dpi":1}]})",
       "invalid type: null, expected a string"},
      {"array form too long", R"([[["f",1,1,"g",1,5]]])", "invalid length 6"},
      {"not JSON", "pages", "expected value at line 1 column 1"},
      {"truncated", R"({"pages":[)" + page, "EOF while parsing"},
      {"invalid UTF-8", "{\"pages\":[],\"x\":\"\xff\"}", "invalid unicode"},
      {"comment", "{\"pages\":[]} // done", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto result = parse_raster_manifest_json(c.json);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().description.find(c.description_part), std::string::npos)
        << c.what << ": " << result.error().description;
  }
  // The truncated case with its closing "]}" restored parses, which shows that the page text
  // itself was not the reason for the refusal.
  EXPECT_TRUE(parse_raster_manifest_json(R"({"pages":[)" + page + "]}").has_value());
  // 4294967295 is the largest u32, one below the refused dpi. Zero height and zero dpi pass too,
  // so a caller that divides by them has to check first.
  EXPECT_TRUE(parse_raster_manifest_json(
                  R"({"pages":[{"file":"f","width":4294967295,"height":0,"color_space":"g","dpi":0}]})")
                  .has_value());
}

TEST(BridgeJson, ErrorsNameTheLineAndColumnOfTheValue) {
  struct Case {
    const char* what;
    const char* json;
    const char* description;
  };
  // The reported position is the first character of the offending value, and the column restarts
  // after a newline. In the first case the second line opens with a space, "width" spans columns
  // 23 to 29, the colon is 30 and 1.5 begins at 31.
  const Case cases[] = {
      {"width with a fraction",
       "{\n \"pages\":[{\"file\":\"f\",\"width\":1.5,\"height\":1,\"color_space\":\"g\",\"dpi\":1}]}",
       "invalid type: floating point, expected u32 at line 2 column 31"},
      {"dpi past 32 bits",
       "{\"pages\":[\n{\"file\":\"f\",\"width\":1,\"height\":1,\"color_space\":\"g\",\"dpi\":4294967296}]}",
       "invalid value: 4294967296, expected u32 at line 2 column 58"},
      {"number where a string belongs",
       "{\"pages\":[{\"file\":-7,\"width\":1,\"height\":1,\"color_space\":\"g\",\"dpi\":1}]}",
       "invalid type: integer, expected a string at line 1 column 19"},
  };
  for (const auto& c : cases) {
    const auto result = parse_raster_manifest_json(c.json);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().description, c.description) << c.what;
  }
}

TEST(BridgeJson, NestingStopsAt127Levels) {
  // The outer object counts as one level and the arrays supply the rest: nested(127) is one object
  // around 126 arrays and nested(128) holds 127, the first depth refused.
  const auto nested = [](int levels) {
    return R"({"pages":[],"x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  EXPECT_TRUE(parse_raster_manifest_json(nested(127)).has_value());
  const auto deep = parse_raster_manifest_json(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().description.find("recursion limit"), std::string::npos);
  // Input this deep has to come back as an ordinary error; a reader that recursed once per bracket
  // without a limit could exhaust the stack.
  EXPECT_FALSE(parse_raster_manifest_json(std::string(100000, '[')).has_value());
}

TEST(IcaScannersJson, OptionalFieldsMayBeNullOrLeftOut) {
  // The array form may stop early when only optional fields remain: "Seq" gives name, uuid and
  // transport and leaves out the last three.
  const auto scanners = parse_ica_scanners_json(R"([
    {"name":"Desk","uuid":"ABC","transport":"usb","usb_vendor_id":1452,"usb_product_id":-4,"location":"USB 1"},
    {"name":"Net","uuid":null,"transport":"bonjour","usb_vendor_id":null},
    ["Seq", null, "usb"]
  ])");
  ASSERT_TRUE(scanners.has_value()) << scanners.error().description;
  ASSERT_EQ(scanners->size(), 3u);
  EXPECT_EQ((*scanners)[0], (IcaScannerJson{"Desk", "ABC", "usb", 1452, -4, "USB 1"}));
  EXPECT_EQ((*scanners)[1],
            (IcaScannerJson{"Net", std::nullopt, "bonjour", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*scanners)[2].name, "Seq");
  EXPECT_TRUE(parse_ica_scanners_json("[]")->empty());
  EXPECT_FALSE(parse_ica_scanners_json(R"([{"name":"x"}])").has_value());  // transport is required
  // The USB ids are signed 64-bit values. 9223372036854775808 is 2^63, one past the maximum, while
  // the negative of the same number is the minimum and is accepted below.
  EXPECT_FALSE(
      parse_ica_scanners_json(R"([{"name":"x","transport":"usb","usb_vendor_id":9223372036854775808}])")
          .has_value());
  EXPECT_TRUE(
      parse_ica_scanners_json(R"([{"name":"x","transport":"usb","usb_vendor_id":-9223372036854775808}])")
          .has_value());
}

TEST(IcaScanJson, FlagsDefaultToFalseButRefuseNull) {
  const auto plain = parse_ica_scan_json(R"({"pages":["/t/page1.jpg","/t/page2.jpg"]})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (IcaScanJson{{"/t/page1.jpg", "/t/page2.jpg"}, false, false, std::nullopt}));
  const auto full =
      parse_ica_scan_json(R"({"pages":[],"partial":true,"actual_duplex":true,"actual_dpi":300,"note":"x"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (IcaScanJson{{}, true, true, 300u}));
  // For this optional number null means the same as leaving the key out. The two flags differ:
  // absence means false, but null or the number 1 is an error.
  EXPECT_EQ(parse_ica_scan_json(R"({"pages":[],"actual_dpi":null})")->actual_dpi, std::nullopt);
  EXPECT_FALSE(parse_ica_scan_json(R"({"pages":[],"partial":null})").has_value());
  EXPECT_FALSE(parse_ica_scan_json(R"({"pages":[],"actual_duplex":1})").has_value());
  EXPECT_FALSE(parse_ica_scan_json(R"({"pages":[1]})").has_value());
  const auto escaped = parse_ica_scan_json(R"({"pages":["\u00e9\ud83d\ude00\n"]})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->pages[0], "\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_FALSE(parse_ica_scan_json(R"({"pages":["\ud83d"]})").has_value());
}

}  // namespace
}  // namespace tolv
