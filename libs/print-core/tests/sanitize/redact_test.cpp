/*
 * Compares redact_secrets and two quote helpers with tables of exact results. The text is taken as
 * pieces divided by white space: a piece that names a credential or belongs to its value turns
 * into one [redacted], and the others stay, so the number of markers shows how far a redaction
 * reached. The last two tests call the quote helpers directly, which tell whether a value leaves a
 * quotation open and whether a piece closes one.
 */
#include <gtest/gtest.h>

#include "print_core/sanitize/redact.hpp"

namespace tolv {
namespace {

// Far longer than any input that uses it, so the length cut cannot hide a redaction error.
constexpr std::size_t kLarge = 10'000;

// The rows come in contrasts: a lone "=" between name and value survives, a URL is hidden only
// when it carries a user name, and "PIN." with nothing after it stays. In "Wrong password for
// queue Office" the name and the one word after it go.
TEST(RedactSecrets, CredentialPieces) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"Authorization: Bearer eyJhbGciOi.x", "[redacted] [redacted] [redacted]"},
      {"Authorization: Digest username='bob', realm='cups'", "[redacted] [redacted] [redacted] [redacted]"},
      {"Authorization: Basic dXNlcjpwYXNz then", "[redacted] [redacted] [redacted] then"},
      {"Proxy-Authorization : NTLM abc more", "[redacted] : [redacted] [redacted] more"},
      {"password=hunter2", "[redacted]"},
      {"password = hunter2", "[redacted] = [redacted]"},
      {"Cookie: a=1x; b=2y done", "[redacted] [redacted] [redacted] done"},
      {"Set-Cookie: sid=\"a b\"; Path=/ next", "[redacted] [redacted] [redacted] [redacted] next"},
      {"Wrong password for queue Office", "Wrong [redacted] [redacted] queue Office"},
      {"Secure Print PIN required", "Secure Print [redacted] [redacted]"},
      {"PIN.", "PIN."},
      {"passwords tokens", "passwords tokens"},
      {"my_token: abc123 next", "[redacted] [redacted] next"},
      {"x-api-key=k3y", "[redacted]"},
      {"token_type=Bearer", "[redacted]"},
      {"token_type=Bearer abc def", "[redacted] [redacted] def"},
      {"failed at ipp://alice@10.0.0.7/ipp", "failed at [redacted]"},
      {"failed at ipp://10.0.0.7/ipp", "failed at ipp://10.0.0.7/ipp"},
      {"header authorization:Digest nonce=\"x\", qop=auth end",
       "header [redacted] [redacted] [redacted] end"},
      {"(otp) 123456 ok", "[redacted] [redacted] ok"},
      {"db_password_hint shown", "db_password_hint shown"},
      {"_secret: v after", "[redacted] [redacted] after"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.input, kLarge), c.output) << c.input;
}

// An opening quote carries the redaction on to the piece that closes it, so 'first second' costs
// two markers besides the one for its name.
TEST(RedactSecrets, QuotedValuesSpanPieces) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"password: 'first second' visible", "[redacted] [redacted] [redacted] visible"},
      {"password: \"first second\" visible", "[redacted] [redacted] [redacted] visible"},
      {"password='first second third', visible", "[redacted] [redacted] [redacted] visible"},
      {"{\"password\": \"abc\", \"user\": \"bob\"}", "[redacted] [redacted] \"user\": \"bob\"}"},
      {"password: Some(\"a b\") visible", "[redacted] [redacted] [redacted] visible"},
      {"password=Some(\"a b\") visible", "[redacted] [redacted] visible"},
      // An escaped quote does not close; an escaped backslash before the quote does.
      {"secret: 'a \\' b' visible", "[redacted] [redacted] [redacted] [redacted] visible"},
      {"secret: 'a \\\\' visible", "[redacted] [redacted] [redacted] visible"},
      // A quotation left open takes the rest of the text.
      {"token: 'never closed here", "[redacted] [redacted] [redacted] [redacted]"},
      {"Cookie: a=\"x y\"; b=2 done", "[redacted] [redacted] [redacted] [redacted] done"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.input, kLarge), c.output) << c.input;
}

// The bytes E2 80 83 are an em space, which must collapse like ASCII white space.
TEST(RedactSecrets, WhiteSpaceAndLength) {
  EXPECT_EQ(redact_secrets("  a\tb\r\n\n c \xE2\x80\x83 d  ", kLarge), "a b c d");
  EXPECT_EQ(redact_secrets(" \n\t ", kLarge), "");
  EXPECT_EQ(redact_secrets("", kLarge), "");

  const std::string long_text(500, 'x');
  const std::string cut = redact_secrets(long_text, 300);
  // The limit counts characters and includes the ellipsis: 299 + 1 = 300, although the result has
  // 302 bytes.
  EXPECT_EQ(cut, std::string(299, 'x') + "\xE2\x80\xA6");
  const std::string exact(300, 'y');
  EXPECT_EQ(redact_secrets(exact, 300), exact);
  // Redaction comes before the cut: the marker's 10 characters, a space and the ellipsis make 12.
  EXPECT_EQ(redact_secrets("password=x " + long_text, 12), "[redacted] \xE2\x80\xA6");
}

// A lone quote counts as open, since one character cannot both open and close; brackets or commas
// after it change nothing.
TEST(OpenQuoteOfValue, Cases) {
  const struct {
    const char* value;
    std::optional<char> quote;
  } cases[] = {
      {"'abc", '\''},
      {"'abc'", std::nullopt},
      {"\"abc\"),", std::nullopt},
      {"'", '\''},
      {"'),", '\''},
      {"([{'x", '\''},
      {"Some('x", '\''},
      {"Some('x')", std::nullopt},
      {"Some(", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"'a\\'", '\''},
  };
  for (const auto& c : cases) EXPECT_EQ(open_quote_of_value(c.value), c.quote) << c.value;
}

// An odd number of backslashes before the quote escapes it; an even number escapes only the
// backslashes themselves.
TEST(EndsWithUnescapedQuote, BackslashParity) {
  EXPECT_TRUE(ends_with_unescaped_quote("a'", '\''));
  EXPECT_TRUE(ends_with_unescaped_quote("'", '\''));
  EXPECT_FALSE(ends_with_unescaped_quote("a\\'", '\''));
  EXPECT_TRUE(ends_with_unescaped_quote("a\\\\'", '\''));
  EXPECT_FALSE(ends_with_unescaped_quote("a\"", '\''));
  EXPECT_FALSE(ends_with_unescaped_quote("", '\''));
}

}  // namespace
}  // namespace tolv
