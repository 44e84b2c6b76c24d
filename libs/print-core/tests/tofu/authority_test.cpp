/*
 * Brings host and port texts to one canonical spelling and checks which of them are usable, then
 * does the same for certificate fingerprints. Normalising does not report errors: it returns a
 * text for any input, and the validity check that follows decides. The tests therefore chain the
 * two calls in that order.
 */
#include "print_core/tofu/authority.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tolv {
namespace {

TEST(Authority, NormalisesHostsAndPortsToOneKey) {
  // Different spellings of one endpoint must end in the same text, or they would count as
  // different keys. Blanks, case, a final dot, a plus sign and leading zeros of the port all
  // vanish.
  const std::pair<const char*, const char*> cases[] = {
      {" \t Printer.LOCAL.:631 \n", "printer.local:631"},
      {"[FE80:0:0:0:0:0:0:1]:631", "[fe80::1]:631"},
      {"[::FFFF:192.168.1.5]:443", "[::ffff:192.168.1.5]:443"},
      {"printer.local:+0631", "printer.local:631"},
      {"192.168.001.5:631", "192.168.001.5:631"},  // not an address: kept as a name
      {"[2001:db8:0:0:1:0:0:1]:8443", "[2001:db8::1:0:0:1]:8443"},
      {"\u3000printer:631\u00a0", "printer:631"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_authority(input), expected) << input;
    EXPECT_TRUE(authority_is_valid(normalize_authority(input))) << input;
  }
}

TEST(Authority, RefusesAuthoritiesWithoutAUsablePortOrHost) {
  // The limit is 260 bytes for host, colon and port together: 257 + 4 is one too many, while 256 +
  // 4 below just fits.
  const std::string too_long = std::string(257, 'a') + ":631";  // 261 bytes
  const std::string invalid[] = {
      "fe80::1:631",
      "printer.local",
      "printer.local:0",
      "printer.local:65536",
      "[fe80::1%3]:631",
      "user@printer:631",
      too_long,
      "",
      ":631",
      "[fe80::1]:",
      "printer:-1",
      "pri nter:631",
      "[10.0.0.1]:631",
  };
  for (const auto& input : invalid) {
    EXPECT_FALSE(authority_is_valid(normalize_authority(input))) << input;
  }
  EXPECT_TRUE(authority_is_valid(std::string(256, 'a') + ":631"));  // 260 bytes
}

TEST(Authority, FormatsHostsWithBracketsForIpv6) {
  EXPECT_EQ(format_authority(" [fe80::1] ", 443), "[fe80::1]:443");
  EXPECT_EQ(format_authority("10.0.0.5", 631), "10.0.0.5:631");
  // Nothing is left inside the brackets, so no empty pair is written.
  EXPECT_EQ(bracket_host("[]"), "");
  EXPECT_EQ(normalize_host(" [[fe80::1]] "), "fe80::1");
}

TEST(Authority, WritesCanonicalAddressTexts) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(canonical_address_text(make_address("::ffff:192.168.1.5")), "::ffff:192.168.1.5");
  EXPECT_EQ(canonical_address_text(make_address("::192.168.1.5")), "::c0a8:105");
  EXPECT_EQ(canonical_address_text(make_address("2001:db8:0:1:0:0:0:1")), "2001:db8:0:1::1");
  EXPECT_EQ(canonical_address_text(make_address("2001:0:0:1:0:0:2:3")), "2001::1:0:0:2:3");  // first on a tie
  // A single zero group is written out; only a run of two or more is shortened.
  EXPECT_EQ(canonical_address_text(make_address("2001:db8:1:1:1:1:0:1")), "2001:db8:1:1:1:1:0:1");
}

TEST(Authority, AcceptsOnlyThirtyTwoHexPairsAsFingerprint) {
  std::string good;
  for (int i = 0; i < 32; ++i) {
    good += (i ? ":" : "") + std::string("a0");
  }
  std::string upper = good;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_TRUE(is_valid_fingerprint(" " + good + "\n"));
  EXPECT_EQ(normalize_fingerprint(" " + good + "\t"), upper);
  // Each entry breaks the form of 32 pairs of two hexadecimal digits, joined by colons, in one
  // way.
  const std::string invalid[] = {
      good.substr(3),             // 31 pairs
      good + ":00",               // 33 pairs
      "0:" + good.substr(3),      // a pair of one digit
      "abc" + good.substr(2),     // a pair of three digits
      "g0" + good.substr(2),      // not hexadecimal
      good.substr(0, 92) + "::",  // an empty pair
  };
  for (const auto& text : invalid) {
    EXPECT_FALSE(is_valid_fingerprint(text)) << text;
  }
  EXPECT_TRUE(fingerprints_equal("ab:CD", "AB:cd"));
  // The comparison ignores case but does not trim, so texts with blanks around them must be
  // normalised first.
  EXPECT_FALSE(fingerprints_equal("ab:CD", "AB:cd "));
}

}  // namespace
}  // namespace tolv
