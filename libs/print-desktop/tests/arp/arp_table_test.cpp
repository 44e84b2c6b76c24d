// Reading the ARP table: every layout of the recorded "arp" outputs, and the line rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "print_desktop/arp/arp_table.hpp"

namespace tolv {
namespace {

using Hosts = std::vector<std::string>;

// Binary mode keeps line ends and odd bytes as recorded. The check on the stream is EXPECT_TRUE
// because gtest's ASSERT macros need a function that returns void; a missing file is therefore
// reported and read as empty text.
std::string data_file(const std::string& name) {
  std::ifstream in(std::string(TOLV_TEST_DATA_DIR) + "/arp/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ArpTable, EveryRecordedLayout) {
  const std::vector<std::pair<std::string, Hosts>> cases = {
      {"arp-a-one-host.windows-10.txt", {"10.0.0.175"}},
      {"arp-a.windows-10.txt", {"10.0.0.1", "10.0.0.175", "10.0.0.187", "10.0.0.198"}},
      {"arp-a.freebsd11.txt", {"10.0.2.15", "10.0.2.2", "10.0.2.3"}},
      {"arp-a.macos-osx.txt",
       {"192.168.1.1", "192.168.1.118", "192.168.1.120", "192.168.1.135", "192.168.1.156"}},
      {"arp-an.macos-10.12.6.txt", {"10.0.2.2", "10.0.2.3"}},
      {"arp-a.netbsd8.2.txt", {"10.0.2.2", "10.0.2.3"}},
      {"arp-an.openbsd6.txt", {"10.0.2.2", "10.0.2.3", "10.0.2.15"}},
      // Its lines lead with the interface name, so no line's first token is an address.
      {"arp-a.solaris10.txt", {}},
      {"arp-a.ubuntu-18.04.txt", {"192.168.16.254", "192.168.16.2"}},
      {"arp-an.ubuntu-18.04.txt", {"192.168.16.254", "192.168.16.2"}},
  };
  for (const auto& [file, hosts] : cases) {
    const std::string text = data_file(file);
    const Hosts parsed = parse_arp_table(text);
    EXPECT_EQ(parsed, hosts) << file;
    // CRLF line ends read the same.
    std::string crlf;
    // Each LF gains a CR in front, so a parser that left the CR on the last token or treated it as
    // text would give a different list.
    for (const char c : text) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(parse_arp_table(crlf), hosts) << file;
  }
}

// A line gives at most one host. It is the address in parentheses when the line has them,
// otherwise the first token, and it must be a strictly written private IPv4 address. Whatever
// fails that is skipped without an error, and the following lines are still read.
TEST(ArpTable, LineRules) {
  const std::vector<std::pair<std::string, Hosts>> cases = {
      {"Interface: 192.168.1.10 --- 0x3\n  192.168.1.1   aa-bb-cc-dd-ee-ff   dynamic\n", {"192.168.1.1"}},
      {"INTERFACE: 192.168.1.10 --- 0x3\n", {}},
      {"  Internet Address      Physical Address      Type\n", {}},
      {"? (192.168.1.5) at aa:bb:cc:dd:ee:ff [ether] on eth0\n", {"192.168.1.5"}},
      {"? (192.168.1.5) at <incomplete> on eth0\n", {}},
      {"? (192.168.1.5) at (INCOMPLETE) on eth0\n", {}},
      {"192.168.1.6 (192.168.1.5 at aa:bb\n", {}},
      {"printer.lan (10.1.1.1) at aa:bb [ether]\n", {"10.1.1.1"}},
      {"? ( 10.1.1.1) at aa:bb\n", {}},
      {"192.168.1.255 ff-ff\n10.1.2.255 ff\n172.20.0.255 ff\n", {}},
      {"224.0.0.22 01-00\n239.255.255.250 01-00\n255.255.255.255 ff\n8.8.8.8 aa\n", {}},
      {"172.15.0.1 a\n172.32.0.1 a\n172.16.0.1 a\n172.31.255.254 a\n", {"172.16.0.1", "172.31.255.254"}},
      {"192.168.001.002 a\n192.168.1.2. a\n+10.0.0.1 a\n10.0.0.1x a\n1.2.3.4.5 a\n10.0.0 a\n", {}},
      {"10.0.0.9 a\n? (10.0.0.3) at b\n10.0.0.9 c\n", {"10.0.0.9", "10.0.0.3"}},
      {"\t10.0.0.4\tab\n\n\n   \n", {"10.0.0.4"}},
      {"fe80::1 aa\nfd00::5 aa\n", {}},
      {"8.8.8.8 10.0.0.1\n", {}},
      {"e1000g0 10.0.2.2 255.255.255.255 o 52:54:00:12:35:02\n", {}},  // only the first token counts
      {"10.0.0.7", {"10.0.0.7"}},
      {"", {}},
      {"\xFF\xFE garbage\n", {}},
  };
  for (const auto& [text, hosts] : cases) {
    EXPECT_EQ(parse_arp_table(text), hosts) << text;
  }
}

// Windows names the interface header in the user's language and prints it in UTF-8 or in the
// console's code page; the machine's own address on that line is never a host.
TEST(ArpTable, LocalisedInterfaceHeadersInBothEncodings) {
  // One table in two encodings that must give the same hosts. The header cannot be recognised by
  // its word, because that word varies with the language and in a code page is not valid UTF-8.
  struct Localised {
    const char* language;
    std::string utf8;
    std::string code_page;
    Hosts hosts;
  };
  // The Japanese literals are cut after some escapes because a hex escape takes in all hex digits
  // that follow: "\x83C" would be read as one number too large for a byte. In that code page the
  // second byte of a character can be plain ASCII such as "C" or "[", so ASCII bytes there are not
  // separate characters. The Korean table has two adapters, and the hosts of both sections end up
  // in one list.
  const std::vector<Localised> cases = {
      {"German",
       "Schnittstelle: 192.168.178.20 --- 0x5\r\n"
       "  Internetadresse       Physische Adresse     Typ\r\n"
       "  192.168.178.1         00-11-22-33-44-77     dynamisch\r\n",
       // code page 850: the same bytes, the words being ASCII
       "Schnittstelle: 192.168.178.20 --- 0x5\r\n"
       "  Internetadresse       Physische Adresse     Typ\r\n"
       "  192.168.178.1         00-11-22-33-44-77     dynamisch\r\n",
       {"192.168.178.1"}},
      {"French",
       "Interface : 192.168.1.10 --- 0x4\r\n"
       "  Adresse Internet      Adresse physique      Type\r\n"
       "  192.168.1.1           00-11-22-33-44-88     dynamique\r\n",
       "Interface : 192.168.1.10 --- 0x4\r\n"
       "  Adresse Internet      Adresse physique      Type\r\n"
       "  192.168.1.1           00-11-22-33-44-88     dynamique\r\n",
       {"192.168.1.1"}},
      {"Korean",
       "인터페이스: 172.30.1.57 --- 0x10\r\n"
       "  인터넷 주소           물리적 주소           유형\r\n"
       "  172.30.1.254          00-11-22-33-44-55     동적\r\n"
       "인터페이스: 192.168.137.1 --- 0x14\r\n"
       "  192.168.137.42        00-11-22-33-44-56     동적\r\n",
       // code page 949
       "\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA: 172.30.1.57 --- 0x10\r\n"
       "  \xC0\xCE\xC5\xCD\xB3\xDD \xC1\xD6\xBC\xD2           \xB9\xB0\xB8\xAE\xC0\xFB \xC1\xD6\xBC\xD2"
       "           \xC0\xAF\xC7\xFC\r\n"
       "  172.30.1.254          00-11-22-33-44-55     \xB5\xBF\xC0\xFB\r\n"
       "\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA: 192.168.137.1 --- 0x14\r\n"
       "  192.168.137.42        00-11-22-33-44-56     \xB5\xBF\xC0\xFB\r\n",
       {"172.30.1.254", "192.168.137.42"}},
      {"Japanese",
       "インターフェイス: 192.168.0.5 --- 0x7\r\n"
       "  インターネット アドレス 物理アドレス           種類\r\n"
       "  192.168.0.1           00-11-22-33-44-66     動的\r\n",
       // code page 932
       "\x83" "C\x83\x93\x83^\x81[\x83t\x83" "F\x83" "C\x83X: 192.168.0.5 --- 0x7\r\n"
       "  \x83" "C\x83\x93\x83^\x81[\x83l\x83" "b\x83g \x83" "A\x83h\x83\x8C\x83X \x95\xA8\x97\x9D\x83"
       "A\x83h\x83\x8C\x83X           \x8E\xED\x97\xDE\r\n"
       "  192.168.0.1           00-11-22-33-44-66     \x93\xAE\x93I\r\n",
       {"192.168.0.1"}},
  };
  for (const auto& c : cases) {
    // The pointers serve the failure label as well: the two German texts are equal, so only the
    // address tells which encoding was being read.
    for (const std::string* bytes : {&c.utf8, &c.code_page}) {
      CommandOutput run;
      run.exit_code = 0;
      run.stdout_bytes = *bytes;
      EXPECT_EQ(arp_hosts_from_run(run), c.hosts) << c.language << (bytes == &c.utf8 ? " UTF-8" : " code page");
    }
  }
}

// Output is used whatever way the run ended, because each complete line of an ARP table stands on
// its own. Only a command that could not be run at all leaves nothing to read.
TEST(ArpTable, TheCommandAndItsOutcome) {
  const CommandSpec command = arp_command();
  EXPECT_EQ(command.program, "arp");
  EXPECT_EQ(command.args, std::vector<std::string>{"-a"});
  // Nothing is added to the environment, so no locale is requested and the parser cannot count on
  // English words.
  EXPECT_TRUE(command.env.empty());
  EXPECT_EQ(command.timeout, std::chrono::seconds(2));
  // 131072 bytes is 128 KiB for the table; stderr gets 8 KiB.
  EXPECT_EQ(command.stdout_limit, 131072U);
  EXPECT_EQ(command.stderr_limit, 8192U);

  EXPECT_TRUE(arp_hosts_from_run(fail(IoError{IoErrorKind::NotFound, "arp not found"})).empty());
  CommandOutput timed_out;
  timed_out.timed_out = true;
  timed_out.exit_code = std::nullopt;
  timed_out.stdout_bytes = "? (10.0.0.8) at aa [ether] on eth0\n? (10.0.0.\xFF";
  timed_out.stderr_bytes = "? (10.0.0.99) at aa\n";
  EXPECT_EQ(arp_hosts_from_run(timed_out), Hosts{"10.0.0.8"});
  CommandOutput failed;
  // A non-zero exit code does not discard the lines already printed.
  failed.exit_code = 1;
  failed.stdout_bytes = "10.0.0.12 aa\n";
  EXPECT_EQ(arp_hosts_from_run(failed), Hosts{"10.0.0.12"});
}

}  // namespace
}  // namespace tolv
