// What the reference comparison cannot see: host kinds and addresses, explicit against default
// ports, error codes, credential removal, absent against empty parts, and file paths.
#include <gtest/gtest.h>

#include "print_core/uri/file_url.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

// A refused text is recorded by EXPECT_TRUE, which lets the test go on, since ASSERT cannot be
// used in a function that returns a value. The default Url stands in, so the caller's later checks
// fail normally instead of reading a result that holds no URL.
Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : Url{};
}

TEST(Url, HostKindAndText) {
  const struct {
    const char* input;
    std::optional<UrlHostKind> kind;
    const char* text;
  } cases[] = {
      {"http://Printer.LOCAL./", UrlHostKind::Domain, "printer.local."},
      {"ipp://Printer.LOCAL/", UrlHostKind::Opaque, "Printer.LOCAL"},
      {"http://0x7f.1/", UrlHostKind::Ipv4, "127.0.0.1"},
      {"ipp://0x7f.1/", UrlHostKind::Opaque, "0x7f.1"},
      {"ipp://[FE80:0::1]/", UrlHostKind::Ipv6, "[fe80::1]"},
      {"ipp:///queue", UrlHostKind::Empty, ""},
      {"file:///tmp", UrlHostKind::Empty, ""},
      {"file://localhost/tmp", UrlHostKind::Empty, ""},
      {"mailto:a@b", std::nullopt, ""},
      {"sc:/a", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const Url url = parsed(c.input);
    EXPECT_EQ(url.host_kind(), c.kind) << c.input;
    EXPECT_EQ(url.host_text().value_or(""), c.text) << c.input;
    EXPECT_EQ(url.has_host(), c.kind.has_value()) << c.input;
  }
  // The last part of a short IPv4 form fills all the bytes that remain, so 127.1 is 127.0.0.1. The
  // first octet sits in the highest byte of the number.
  EXPECT_EQ(parsed("http://127.1/").host()->ipv4, 0x7F000001u);
  // The dotted tail fills two 16-bit pieces: 192.168 is 0xc0a8 and 1.1 is 0x0101. With fe80 in
  // front, "::" then stands for the five zero pieces between them.
  const std::array<std::uint16_t, 8> pieces{0xfe80, 0, 0, 0, 0, 0, 0xc0a8, 0x0101};
  EXPECT_EQ(parsed("ipp://[fe80::192.168.1.1]/").host()->ipv6, pieces);
}

TEST(Url, ExplicitPortAgainstSchemeDefault) {
  const struct {
    const char* input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
  } cases[] = {
      {"http://h:80/", std::nullopt, 80},
      {"http://h:8080/", 8080, 8080},
      {"https://h/", std::nullopt, 443},
      {"wss://h:443/", std::nullopt, 443},
      {"ftp://h/", std::nullopt, 21},
      {"ipp://h:631/", 631, 631},
      {"ipp://h/", std::nullopt, std::nullopt},
      {"socket://h:9100", 9100, 9100},
      {"file:///x", std::nullopt, std::nullopt},
      {"http://h:0/", 0, 0},
  };
  for (const auto& c : cases) {
    const Url url = parsed(c.input);
    EXPECT_EQ(url.port(), c.port) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
  }
}

// 65536 is one past the largest 16-bit port. The twenty-digit port would not fit in 64 bits
// either, so a reader that checks the range only after adding up all digits could wrap round to a
// small number. The literal in the InvalidDomain row is split because "b" would otherwise be read
// as one more hex digit of the escape.
TEST(Url, FailuresCarryTheirCause) {
  const struct {
    const char* input;
    const char* base;
    UrlError error;
  } cases[] = {
      {"http://h:65536/", nullptr, UrlError::PortOutOfRange},
      {"lpd://host:99999999999999999999", nullptr, UrlError::PortOutOfRange},
      {"http://h:1a/", nullptr, UrlError::InvalidPort},
      {"relative/path", nullptr, UrlError::MissingScheme},
      {"x", "mailto:a", UrlError::BaseHasOpaquePath},
      {"http://1.2.3.256/", nullptr, UrlError::InvalidIpv4},
      {"http://[1::2::3]/", nullptr, UrlError::InvalidIpv6},
      {"ipp://[fe80::1/", nullptr, UrlError::InvalidIpv6},
      {"http://a<b/", nullptr, UrlError::InvalidHostCharacter},
      {"ipp://a b/", nullptr, UrlError::InvalidHostCharacter},
      {"http://a\xE2\x80\x8D"
       "b.de/",
       nullptr, UrlError::InvalidDomain},
      {"http://xn--a.de/", nullptr, UrlError::InvalidPunycode},
      {"http://", nullptr, UrlError::MissingHost},
      {"http://user@/", nullptr, UrlError::MissingHost},
      {"ipp://:631/", nullptr, UrlError::MissingHost},
  };
  for (const auto& c : cases) {
    // A string_view must not be built from a null pointer, so rows without a base take the
    // overload with one argument.
    const auto url = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    // The assertion is fatal because error() may be read only after a failed parse. The message
    // may use url->href(), as it is evaluated only when the parse succeeded.
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
    EXPECT_FALSE(url_error_text(url.error()).empty());
  }
}

TEST(Url, CredentialsAreRemovedFromTheSerialisation) {
  const struct {
    const char* input;
    const char* without;
  } cases[] = {
      {"ipp://alice:pw@10.0.0.7:631/ipp/print", "ipp://10.0.0.7:631/ipp/print"},
      {"HTTP://alice@H/x", "http://h/x"},
      {"http://:pw@h", "http://h/"},
      {"ipp://a%40b:p%3Aq@[::1]/", "ipp://[::1]/"},
  };
  // The userinfo set takes "[" to "^" and "|"; the rest of the text stays as written.
  EXPECT_EQ(parsed("http://a^[b]|c:d^e@h/").href(), "http://a%5E%5Bb%5D%7Cc:d%5Ee@h/");
  for (const auto& c : cases) {
    Url url = parsed(c.input);
    EXPECT_TRUE(url.has_credentials()) << c.input;
    url.clear_username();
    url.remove_password();
    EXPECT_FALSE(url.has_credentials());
    EXPECT_EQ(url.href(), c.without);
  }
}

// An ipp URL without a path keeps it empty and has no segments, whereas http gets "/". A bare "?"
// or "#" makes the part present but empty, and the serialisation must give the mark back.
TEST(Url, AbsentAndEmptyPartsDiffer) {
  const Url bare = parsed("ipp://h");
  EXPECT_FALSE(bare.query());
  EXPECT_FALSE(bare.fragment());
  EXPECT_EQ(bare.path(), "");
  EXPECT_TRUE(bare.path_segments().empty());

  const Url empty = parsed("ipp://h/?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.href(), "ipp://h/?#");
  // Only the fragment and its "#" are dropped; the empty query still keeps its "?".
  EXPECT_EQ(empty.href_without_fragment(), "ipp://h/?");

  // Without a slash after the scheme's colon the rest is one opaque path, so further colons and
  // the space are kept as written.
  const Url opaque = parsed("scanimage:airscan:e0:Office MFP");
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_EQ(opaque.path(), "airscan:e0:Office MFP");
  // A trailing slash yields a last, empty segment, which keeps "/a/b/" distinct from "/a/b".
  EXPECT_EQ(parsed("http://h/a/b/").path_segments(), (std::vector<std::string>{"a", "b", ""}));
}

// node's URL (version 20) resolves these differently from the standard; the parser keeps to
// the standard, which is why they are not in the reference table.
TEST(Url, FollowsTheStandardWhereNodeDiffers) {
  // At the root ".." has nothing to remove, but it still leaves the "/" behind.
  EXPECT_EQ(parsed("sc://h/..").href(), "sc://h/");
  EXPECT_EQ(parsed("sc:/..").href(), "sc:/");
  // A base with an opaque path can be combined only with a reference that is a fragment alone; the
  // "a" before the "#" makes this one fail.
  const auto relative = Url::parse("a#b", std::string_view("mailto:x"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), UrlError::BaseHasOpaquePath);
}

// The "xn--" prefix is recognised in any case, and a valid label stays encoded, only in lower
// case. One bad label refuses the whole host, wherever it stands, as in "a.xn--.b".
TEST(Url, PunycodeLabelsMustDecode) {
  EXPECT_EQ(parsed("http://XN--BCHER-KVA.example/").host_text(), "xn--bcher-kva.example");
  EXPECT_EQ(parsed("http://xn--9ca/").host_text(), "xn--9ca");
  for (const char* bad : {"http://xn--/", "http://a.xn--.b/", "http://xn--a-!/", "http://xn--99999999999/"}) {
    const auto url = Url::parse(bad);
    EXPECT_FALSE(url) << bad;
  }
  // Opaque hosts are not domains and are not decoded.
  EXPECT_TRUE(Url::parse("ipp://xn--/"));
}

TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
  // Each broken sequence turns into U+FFFD, whose UTF-8 bytes are then percent-encoded as
  // %EF%BF%BD. The literal is split because "a" is itself a hex digit and would extend the \xFF
  // escape.
  EXPECT_EQ(parsed("http://h/\xFF"
                   "a\xC3")
                .path(),
            "/%EF%BF%BDa%EF%BF%BD");
  // The two bytes are the start of one three-byte sequence, so they give one replacement character
  // and not two.
  EXPECT_EQ(parsed("sc:\xE2\x82").path(), "%EF%BF%BD");
}

#ifndef _WIN32
// Escapes are decoded, but a path is refused where decoding would change its structure: %2F would
// add a separator and %00 would end the name early for system calls. %5C passes, since a backslash
// is an ordinary character in a POSIX name. Another host or another scheme gives the same
// NotLocalFile error.
TEST(FileUrl, ToLocalPath) {
  const struct {
    const char* input;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///tmp/a%20b.pdf", "/tmp/a b.pdf"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///", "/"},
      {"file:///tmp/dir/", "/tmp/dir/"},
      {"file:///tmp/%C3%A9", "/tmp/\xC3\xA9"},
      {"file:///tmp/a%5Cb", "/tmp/a\\b"},
      {"file://server/share/x", nullptr},
      {"file:///tmp/a%2Fb", nullptr},
      {"file:///tmp/a%00b", nullptr},
      {"http://h/tmp/x", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = file_url_to_path(parsed(c.input));
    if (c.path == nullptr) {
      ASSERT_FALSE(path) << c.input;
      EXPECT_EQ(path.error(), UrlError::NotLocalFile);
    } else {
      ASSERT_TRUE(path) << c.input;
      EXPECT_EQ(path->string(), c.path);
    }
  }
}
#endif

}  // namespace
}  // namespace tolv
