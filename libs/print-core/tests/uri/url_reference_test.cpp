// The parser against node's built-in WHATWG URL implementation: every case of the table must
// give the same components, or fail in both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

struct Case {
  const char* input;
  const char* base = nullptr;
};

const std::vector<Case> kCases = {
    // Special schemes, default ports, case.
    {"HTTP://Example.COM:80/a/b?c=d#e"},
    {"https://example.com:443"},
    {"https://example.com:0443/"},
    {"http://example.com:8080/"},
    {"ws://h:80/"},
    {"wss://h:443/x"},
    {"ftp://h:21/pub"},
    {"ftp://h:2121/pub"},
    {"http://h:/"},
    {"http://h:65535/"},
    {"http://h:65536/"},
    {"http://h:99999999999999999999/"},
    {"http://h:12a/"},
    {"http://h:-1/"},
    {"ipp://h:65536/"},
    {"socket://10.0.0.7:99999"},
    {"ipp://h:631/ipp/print"},
    {"ipps://h:443/ipp/print"},
    {"ipp://h:0/"},
    // IPv4 forms.
    {"http://0x7f.1/"},
    {"http://127.1/"},
    {"http://127.0.0.1./"},
    {"http://2130706433/"},
    {"http://017700000001/"},
    {"http://0x7F000001/"},
    {"http://0x/"},
    {"http://0x.0x.0/"},
    {"http://1.2.3.4.5/"},
    {"http://256.0.0.1/"},
    {"http://1.2.3.256/"},
    {"http://1.2.65536/"},
    {"http://1.16777215/"},
    {"http://4294967295/"},
    {"http://4294967296/"},
    {"http://09.1/"},
    {"http://1..2/"},
    {"http://1.2.3.4../"},
    {"http://foo.0x4/"},
    {"http://foo.09/"},
    {"http://1.2.3.08x/"},
    {"http://%31%32%37.0.0.1/"},
    {"http://0.0.0.0/"},
    {"ipp://127.1/"},
    {"ipp://0x7f.1:631/ipp"},
    {"http://0xffffffff/"},
    {"http://0x100000000/"},
    {"http://08/"},
    {"http://1.0x/"},
    {"http://0X7F.0.0.1/"},
    // IPv6 and RFC 5952 serialisation.
    {"http://[::1]/"},
    {"http://[0:0:0:0:0:0:0:1]:8080/"},
    {"http://[2001:DB8:0:0:1:0:0:1]/"},
    {"http://[2001:db8:0:0:0:0:2:1]/"},
    {"http://[2001:db8::0:1]/"},
    {"http://[2001:0db8:0000:0000:0000:ff00:0042:8329]/"},
    {"http://[1:0:0:2:0:0:0:3]/"},
    {"http://[1:0:0:2:0:0:3:4]/"},
    {"http://[0:1:0:1:0:1:0:1]/"},
    {"http://[::]/"},
    {"http://[::ffff:192.168.1.1]/"},
    {"http://[::127.0.0.1]/"},
    {"http://[1:2:3:4:5:6:7:8]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/"},
    {"http://[1::2::3]/"},
    {"http://[:1]/"},
    {"http://[1:]/"},
    {"http://[12345::]/"},
    {"http://[::1.2.3]/"},
    {"http://[::1.2.3.04]/"},
    {"http://[::1.2.3.4.5]/"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/"},
    {"http://[fe80::1%25eth0]/"},
    {"http://[::1/"},
    {"http://::1/"},
    {"ipp://[FE80::1]:631/ipp"},
    {"ipp://[fd12::5]:9101"},
    {"socket://[fd12::5]"},
    {"sc://[::1"},
    // Domains and forbidden code points.
    {"http://EXAMPLE.com./"},
    {"http://ex%41mple.com/"},
    {"http://ex%2Fample/"},
    {"http://a%zzb/"},
    {"http://a b/"},
    {"http://a<b/"},
    {"http://a^b/"},
    {"http://a|b/"},
    {"http://a%00b/"},
    {"http://a*b$c/"},
    {"http://_printer.local/"},
    {"http://XN--BCHER-KVA.de/"},
    {"http://xn--/"},
    {"http://xn--a-!/"},
    // Hosts outside ASCII and "xn--" labels (UTS #46).
    {"http://B\xC3\xBC"
     "cher.DE/"},
    {"https://\xC3\x89XAMPLE.com/"},
    {"http://xn--bcher-kva.de/"},
    {"http://XN--BCHER-KVA.xn--fa-hia.de/"},
    {"http://fa\xC3\x9F.de/"},
    {"http://\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp/"},
    {"http://%E2%98%83.net/"},
    {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/"},
    {"http://a\xE3\x80\x82"
     "b.de/"},
    {"http://x\xCC\x81.de/"},
    {"http://a\xE2\x80\x8D"
     "b.de/"},
    {"http://\xD7\x90\xD7\x91.de/"},
    {"http://\xEF\xBF\xBD.de/"},
    {"http://\xCD\xB8.de/"},
    {"http://%FF.de/"},
    {"http://\xEF\xBC\x9C.de/"},
    {"http://xn--a.de/"},
    {"http://xn--zca.de/"},
    {"http://xn--ls8h.la/"},
    {"http://xn--55qx5d.cn/"},
    {"http://xn--A.de/"},
    {"http://xn--bcher-kva.xn--/"},
    {"http://xn--xn--bcher-kva.de/"},
    {"http://xn--Bcher-kva.de/"},
    {"http://-x-.de/"},
    {"http://ab--cd.de/"},
    {"http://B\xC3\xBC"
     "cher.de.:8080/"},
    {"https://printer.b\xC3\xBC"
     "ro/eSCL"},
    {"ipp://B\xC3\xBC"
     "cher.de/ipp/print"},
    {"ipps://xn--bcher-kva.de/ipp/print"},
    {"http://1.2.3.\xEF\xBC\x94/"},
    {"http:///x"},
    {"http://"},
    {"http://./"},
    {"http://../"},
    {"ipp://PRN7.Local.:631/ipp/print/"},
    {"ipp://Printer%20One/x"},
    {"ipp://a<b/"},
    {"ipp://a%zzb/"},
    {"ipp://a b/"},
    {"ipp:///queue"},
    {"ipp://"},
    {"ipp://:631/"},
    {"ipp://h:/x"},
    // Credentials.
    {"http://alice:secret@h/"},
    {"http://alice@h/"},
    {"http://:secret@h/"},
    {"http://@h/"},
    {"http://a:b@c:d@h/"},
    {"http://a@b@h/"},
    {"http://al ice:p@ss w@h/"},
    {"http://a:b:c@h/"},
    {"http://user%40x:p%3Aw@h/"},
    {"http://a^[b]|c:d^e@h/"},
    {"http://@/"},
    {"http://user@/"},
    {"ipp://alice:pw@10.0.0.7:631/ipp/print"},
    {"escl://alice@10.0.0.9/eSCL"},
    {"socket://u:p@10.0.0.7:99999"},
    {"ipp://u:p@/x"},
    // Paths: dot segments, percent-encoding, spaces, backslashes.
    {"http://h/a/./b/../c"},
    {"http://h/a/%2e/b/%2E%2e/c"},
    {"http://h/a/.."},
    {"http://h/.."},
    {"http://h/a/b/.%2E/"},
    {"http://h/a b/c\"d<e>f`g{h}i^j|k"},
    {"http://h/\xC3\xA9t\xC3\xA9"},
    {"http://h/a%7eb%2fc%3f?x=1#top"},
    {"http://h/%zz%4"},
    {"http://h\\a\\b"},
    {"http:\\\\h\\a"},
    {"http:/h/a"},
    {"http:h/a"},
    {"ipp://h\\a\\b"},
    {"ipp://h/a/./b/../c"},
    {"ipp://h/a b"},
    {"ipp://h"},
    {"ipp://h//"},
    {"sc:/a/../../b"},
    {"sc:/.//x"},
    {"sc://h/a/%2e%2E/b"},
    {"  \t http://h/a\tb\nc  "},
    {"\x01http://h/\x7f"},
    // Query and fragment.
    {"http://h/?a=b c&d='e'<f>\"g\"#frag ment`x"},
    {"ipp://h/?a='e'"},
    {"http://h/?#"},
    {"http://h/#a#b"},
    {"http://h/?q=\xE2\x82\xAC"},
    {"http://h/#\xE2\x82\xAC"},
    {"sc:x?y#z"},
    // Opaque paths and other schemes.
    {"mailto:Someone@Example.com"},
    {"scanimage:airscan:e0:Office MFP"},
    {"system:Q"},
    {"system://print/Office_Printer?x=1"},
    {"SYSTEM://Print:99/Q/"},
    {"urn:uuid:ABC"},
    {"javascript:alert(1)"},
    {"sc:\x01\xC3\xA9"},
    {"lpr://10.0.0.7:515/Queue1"},
    {"lpd://10.0.0.7"},
    {"dnssd://Office%20Printer._ipp._tcp.local./?uuid=x"},
    {"a+b-c.d://h/"},
    {"1abc://h/"},
    {"Not A URI"},
    {""},
    {"   "},
    {":"},
    {"http:"},
    {"sc:"},
    {"sc:/"},
    {"sc://h?x"},
    {"sc://h#x"},
    {"ht\ttp://h/"},
    {"http://[::1]:80/"},
    {"https://u:p@h:443"},
    {"http://h/a/b/../../.."},
    // Files.
    {"file:///tmp/a%20b.pdf"},
    {"file://localhost/tmp/x"},
    {"file://LOCALHOST/tmp/x"},
    {"file://server/share/x"},
    {"file:///C:/Users/a"},
    {"file:///C|/Users/a"},
    {"file://C:/Users/a"},
    {"file:C:/x"},
    {"file:/x"},
    {"file:x"},
    {"file:"},
    {"file:///C:/../.."},
    {"file:\\\\server\\share"},
    {"file://h/C|/x"},
    {"file://C|/"},
    {"file:///./C:/x"},
    {"file:///a/../../b"},
    // Relative references.
    {"b/c", "http://h/a/x"},
    {"../c", "http://h/a/b/x"},
    {"/c", "http://u:p@h:8080/a/b?q#f"},
    {"//other/c", "http://h/a"},
    {"\\\\other\\c", "http://h/a"},
    {"?y", "http://h/a?x#f"},
    {"#g", "http://h/a?x#f"},
    {"", "http://h/a?x#f"},
    {"http:c", "http://h/a/b"},
    {"http:/c", "http://h/a/b"},
    {"https:c", "http://h/a/b"},
    {"c", "mailto:x"},
    {"#f", "mailto:x"},
    {"x", "sc:/a/b"},
    {"ipp://other/x", "http://h/"},
    {"/eSCL/ScanJobs/1", "http://10.0.0.9:8080/eSCL/ScanJobs"},
    {"ScanJobs/7/NextDocument", "https://10.0.0.9/eSCL/"},
    {"x", "file:///C:/a/b"},
    {"/x", "file:///C:/a/b"},
    {"//h/x", "file:///a"},
    {"D:/x", "file:///C:/a"},
    {"..", "file:///C:/"},
    {"?q", "file:///a/b"},
    {"relative", nullptr},
    {"//h/x", nullptr},
};

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }
std::string prefixed(const std::optional<std::string>& s, char prefix) {
  return s && !s->empty() ? prefix + *s : std::string();
}

TEST(UrlReference, AgreesWithNodeOnEveryCase) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  nlohmann::json cases = nlohmann::json::array();
  for (const auto& c : kCases) {
    cases.push_back({{"input", c.input}, {"base", c.base ? nlohmann::json(c.base) : nlohmann::json()}});
  }
  const auto file =
      std::filesystem::temp_directory_path() / ("tolv_url_cases_" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << cases.dump();
  const std::string command =
      "node '" TOLV_TEST_DATA_DIR "/uri/url_reference.js' '" + file.string() + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
  }
  std::filesystem::remove(file);
  const auto expected = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(expected.is_array() && expected.size() == kCases.size()) << "node gave: " << output;

  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const auto& c = kCases[i];
    const auto& want = expected[i];
    const auto got = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    SCOPED_TRACE(std::string("input <") + c.input + "> base <" + (c.base ? c.base : "") + ">");
    const bool want_ok = want["ok"].get<bool>();
    EXPECT_EQ(got.has_value(), want_ok) << (got ? got->href() : std::string(url_error_text(got.error())));
    if (!got || !want_ok) continue;
    EXPECT_EQ(got->href(), want["href"]);
    EXPECT_EQ(got->scheme() + ":", want["protocol"]);
    EXPECT_EQ(got->username(), want["username"]);
    EXPECT_EQ(got->password(), want["password"]);
    EXPECT_EQ(got->host_text().value_or(""), want["hostname"]);
    EXPECT_EQ(port_text(*got), want["port"]);
    EXPECT_EQ(got->path(), want["pathname"]);
    EXPECT_EQ(prefixed(got->query(), '?'), want["search"]);
    EXPECT_EQ(prefixed(got->fragment(), '#'), want["hash"]);
  }
}

}  // namespace
}  // namespace tolv
