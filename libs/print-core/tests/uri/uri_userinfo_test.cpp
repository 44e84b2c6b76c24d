#include <gtest/gtest.h>

#include "print_core/uri/uri_userinfo.hpp"

namespace tolv {
namespace {

TEST(RedactUriUserinfo, Results) {
  const struct {
    const char* input;
    const char* result;
  } cases[] = {
      {"ipp://bob:s3cret@10.0.0.7:631/ipp/print", "ipp://10.0.0.7:631/ipp/print"},
      {"ipp://alice@10.0.0.7/ipp", "ipp://10.0.0.7/ipp"},
      {"IPP://alice@10.0.0.7/ipp", "ipp://10.0.0.7/ipp"},
      {"  IPP://10.0.0.7/ipp \n", "IPP://10.0.0.7/ipp"},
      {"escl://HTTP://bob:s3cret@10.0.0.9:8080/eSCL", "escl://http://10.0.0.9:8080/eSCL"},
      {"ESCL://http://10.0.0.9/eSCL", "ESCL://http://10.0.0.9/eSCL"},
      {"socket://bob:s3cret@10.0.0.7:99999", "socket://10.0.0.7:99999"},
      {"http://10.0.0.7/a@b", "http://10.0.0.7/a@b"},
      {"scanimage:airscan:e0:Office MFP", "scanimage:airscan:e0:Office MFP"},
      // Password without a user name; re-serialisation adds the "/" after an HTTP host.
      {"http://:pw@host", "http://host/"},
      // Unparsed authority with several "@": everything up to the last goes.
      {"socket://a@b:c@10.0.0.7:70000/x", "socket://10.0.0.7:70000/x"},
      // Unparsed, "@" only after the authority: unchanged.
      {"socket://10.0.0.7:70000/a:b@c", "socket://10.0.0.7:70000/a:b@c"},
      // No "://": user and password before the host.
      {"pixma:bob:pw@Host", "pixma:Host"},
      {"mailto:bob@host", "host"},
      {"see x:y z@host", "see x:y z@host"},
      {":pw@host", ":pw@host"},
      {"a::b@h", "a::b@h"},
      {"Ask bob: he said@noon", "Ask bob: he said@noon"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_uri_userinfo(c.input), c.result) << c.input;
}

TEST(TextHasWhitespace, UnicodeWhiteSpace) {
  EXPECT_FALSE(text_has_whitespace(""));
  EXPECT_FALSE(text_has_whitespace("abc\xC3\xA9"));
  EXPECT_TRUE(text_has_whitespace("a b"));
  EXPECT_TRUE(
      text_has_whitespace("a\xC2\xA0"
                          "b"));  // no-break space
  EXPECT_TRUE(
      text_has_whitespace("a\xE3\x80\x80"
                          "b"));  // ideographic space
}

}  // namespace
}  // namespace tolv
