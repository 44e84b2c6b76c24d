// The SNMP printer probe against real agents (net-snmp's snmpd with Printer-MIB values, and
// the walks of real printers when the shared corpora are there) and against a responder that
// sends damaged or foreign replies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../snmp/ber_builder.hpp"
#include "discovery_peers.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/snmp/snmp_printer.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using namespace discovery_lab;
using tolv_test::LabHost;
using tolv_test::LabNetwork;

// Each call builds a runtime of its own and blocks until the probe ends, so nothing carries over
// between probes. An empty result covers a closed port, silence, a refused reply and an agent that
// is no printer alike; the tests tell these apart only by how the host was set up.
std::optional<SnmpPrinterInfo> probe(const std::string& host, std::chrono::milliseconds timeout = 500ms) {
  Runtime runtime(RuntimeOptions{2, 2});
  return runtime.block_on(snmp_probe_printer(host, timeout));
}

// Writes two lowercase digits per byte, high half first, with no separator: 0x30 0xA2 becomes
// "30a2". This is the form in which the scripted replies go to start_scripted_snmp.
std::string hex(const snmp_test::Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

class SnmpProbeLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    net_ = std::make_unique<LabNetwork>();
  }
  // Built anew for each test, as GoogleTest makes a fresh fixture each time. Tests hold references
  // and pointers to its hosts while adding more, so hosts must not move once added.
  std::unique_ptr<LabNetwork> net_;
};

TEST_F(SnmpProbeLab, RealAgents) {
  LabHost& printer = net_->add_host("agent-printer", "10.231.0.31");
  // The values are uneven on purpose of the checks below: the runs of spaces must shrink to one,
  // and five language rows must give three names. The repeated 6 counts once, and one of the four
  // distinct values gives no name.
  start_snmpd(printer, "Lab Office Printer 400",
              {"1.3.6.1.2.1.25.3.2.1.2.1 object_id 1.3.6.1.2.1.25.3.1.5",
               "1.3.6.1.2.1.25.3.2.1.3.1 octet_str \"Lab  Laser   9\"",
               "1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"LAB-0031\"", "1.3.6.1.2.1.43.15.1.1.2.1.1 integer 6",
               "1.3.6.1.2.1.43.15.1.1.2.1.2 integer 6", "1.3.6.1.2.1.43.15.1.1.2.1.3 integer 3",
               "1.3.6.1.2.1.43.15.1.1.2.1.4 integer 4", "1.3.6.1.2.1.43.15.1.1.2.1.5 integer 54"});
  LabHost& computer = net_->add_host("agent-computer", "10.231.0.32");
  start_snmpd(computer, "Linux lab 6.1", {});
  LabHost& type_only = net_->add_host("agent-type-only", "10.231.0.33");
  // The device type is the only printer evidence here, so this agent shows that it is enough alone
  // and that the missing fields stay empty instead of failing the probe.
  start_snmpd(type_only, "", {"1.3.6.1.2.1.25.3.2.1.2.1 object_id 1.3.6.1.2.1.25.3.1.5"});
  net_->add_host("no-agent", "10.231.0.34");
  net_->add_silent_address("agent-silent", "10.231.0.35");

  const auto answer = probe("10.231.0.31");
  // ASSERT ends the test here on an empty answer, since the lines below dereference it.
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_printer);
  EXPECT_EQ(answer->sys_descr, "Lab Office Printer 400");
  EXPECT_EQ(answer->device_descr, "Lab Laser 9");
  EXPECT_EQ(answer->serial_number, "LAB-0031");
  EXPECT_EQ(answer->languages, (std::vector<std::string>{"PostScript", "PCL", "PDF"}));
  EXPECT_EQ(probe("agent-printer"), answer);  // a name, through the hosts file

  EXPECT_FALSE(probe("10.231.0.32"));  // answers, but is no printer
  const auto bare = probe("10.231.0.33");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->languages.empty());
  EXPECT_FALSE(bare->serial_number || bare->device_descr);
  EXPECT_FALSE(probe("10.231.0.34"));  // the port is closed
  EXPECT_FALSE(probe("10.231.0.35"));  // nothing answers: the wait runs out
  EXPECT_FALSE(probe("169.254.169.254"));
}

TEST_F(SnmpProbeLab, DamagedAndForeignRepliesAreRefused) {
  using namespace snmp_test;
  // The content names a printer and a serial number, so a refused case fails because of its
  // envelope and not for lack of printer data.
  const std::vector<Bytes> printer = {varbind(hr_device_type(), hr_device_printer()),
                                      varbind(serial_number(), octets("SCRIPTED-1"))};
  // The id 1 has to equal the id of the probe's first request, or the one accepted case would fail
  // too.
  const Bytes good = response(1, printer);
  struct Case {
    const char* name;
    Bytes reply;
    bool answer;
  };
  // The message rows each change one argument of version 1 (SNMPv2c on the wire), "public", 0xA2
  // (a response), id 1 and error status 0. A reply wrongly accepted therefore points at the one
  // check that let it through.
  const std::vector<Case> cases = {
      // The same reply to both requests: the second does not match, so no languages.
      {"matching first reply", good, true},
      {"another request id", response(9, printer), false},
      {"another community", message(1, "private", 0xA2, 1, 0, printer), false},
      {"SNMPv1", message(0, "public", 0xA2, 1, 0, printer), false},
      {"an error status", message(1, "public", 0xA2, 1, 2, printer), false},
      {"a GetRequest", message(1, "public", 0xA0, 1, 0, printer), false},
      {"cut short", Bytes(good.begin(), good.end() - 3), false},
      {"a byte too many", cat({good, Bytes{0x00}}), false},
      {"a length past the datagram",
       [&] {
         Bytes b = good;
         // The second byte is the length of the outer BER sequence. Raising it by 40 with the
         // content untouched makes the message claim more bytes than were sent.
         b[1] = static_cast<std::uint8_t>(b[1] + 40);
         return b;
       }(),
       false},
      {"not BER", Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1'}, false},
  };
  std::vector<LabHost*> hosts;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LabHost& host = net_->add_host("scripted-" + std::to_string(i), "10.231.0." + std::to_string(40 + i));
    start_scripted_snmp(host, hex(cases[i].reply));
    hosts.push_back(&host);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto answer = probe(hosts[i]->address());
    EXPECT_EQ(answer.has_value(), cases[i].answer) << cases[i].name;
    if (answer) {
      // The serial number shows that the bindings of the accepted reply were read, not just its
      // header.
      EXPECT_EQ(answer->serial_number, "SCRIPTED-1");
      EXPECT_TRUE(answer->languages.empty());
    }
  }
}

// The walks of real printers (licensed GPL, so read where they are, never copied).
struct WalkValue {
  // The walk's own type number. read_walk keeps 2 (integer), 4 (octet string) and 6 (object id);
  // the default 0 is none of them.
  int type = 0;
  std::string value;
};

// Splits each line at its first two bars: "1.3.6.1.2.1.1.1.0|4|Lab|A" gives that OID, type 4 and
// the value "Lab|A". A repeated OID keeps its last value, and a file that cannot be opened gives
// an empty map.
std::map<std::string, WalkValue> read_walk(const fs::path& path) {
  std::map<std::string, WalkValue> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find('|');
    // With no bar in the line, first + 1 wraps to 0 and this search finds nothing either, so the
    // one check below covers both cases.
    const auto second = line.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      continue;
    }
    const std::string type = line.substr(first + 1, second - first - 1);
    if (type != "2" && type != "4" && type != "6") {
      continue;  // hexadecimal and other value kinds are not needed here
    }
    values[line.substr(0, first)] = {std::stoi(type), line.substr(second + 1)};
  }
  return values;
}

std::string override_line(const std::string& oid, const WalkValue& value) {
  switch (value.type) {
    case 2:
      return oid + " integer " + value.value;
    case 6:
      return oid + " object_id " + value.value;
    default: {
      std::string quoted;
      for (const char c : value.value) {
        // Quotes and backslashes are dropped, not escaped, so a value cannot end the quoted text
        // early: Lab "A" is served as Lab A.
        if (c != '"' && c != '\\') {
          quoted += c;
        }
      }
      return oid + " octet_str \"" + quoted + "\"";
    }
  }
}

TEST_F(SnmpProbeLab, WalksOfRealPrinters) {
  fs::path corpus;
  for (const char* up : {"..", "../.."}) {
    if (fs::exists(fs::path(TOLV_SOURCE_DIR) / up / "shared" / "corpora" / "snmp")) {
      corpus = fs::path(TOLV_SOURCE_DIR) / up / "shared" / "corpora" / "snmp";
      break;
    }
  }
  if (corpus.empty()) {
    GTEST_SKIP() << "no shared corpus beside the checkout";
  }
  const std::string type_oid = "1.3.6.1.2.1.25.3.2.1.2.1";
  const std::string descr_oid = "1.3.6.1.2.1.25.3.2.1.3.1";
  const std::string serial_oid = "1.3.6.1.2.1.43.5.1.1.17.1";
  const std::string language_prefix = "1.3.6.1.2.1.43.15.1.1.2.1.";
  struct Walk {
    std::string file;
    std::map<std::string, WalkValue> values;
    LabHost* host = nullptr;
  };
  std::vector<Walk> walks;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".snmprec") {
      walks.push_back({entry.path().filename().string(), read_walk(entry.path())});
    }
  }
  ASSERT_FALSE(walks.empty());
  // Directory order is unspecified; sorting by file name gives a walk the same address on each run
  // over the same corpus.
  std::sort(walks.begin(), walks.end(), [](const Walk& a, const Walk& b) { return a.file < b.file; });
  int index = 60;
  for (Walk& walk : walks) {
    walk.host = &net_->add_host("walk-" + std::to_string(index), "10.231.0." + std::to_string(index));
    ++index;
    std::vector<std::string> overrides;
    for (const std::string& oid : {type_oid, descr_oid, serial_oid}) {
      if (walk.values.contains(oid)) {
        overrides.push_back(override_line(oid, walk.values.at(oid)));
      }
    }
    for (int n = 1; n <= 6; ++n) {
      const std::string oid = language_prefix + std::to_string(n);
      if (walk.values.contains(oid)) {
        overrides.push_back(override_line(oid, walk.values.at(oid)));
      }
    }
    const auto sys = walk.values.find("1.3.6.1.2.1.1.1.0");
    start_snmpd(*walk.host, sys == walk.values.end() ? "" : sys->second.value, overrides);
  }
  int printers = 0;
  for (const Walk& walk : walks) {
    // What the printer says, read the way the probe must read it.
    const auto text = [&](const std::string& oid) -> std::optional<std::string> {
      if (!walk.values.contains(oid) || walk.values.at(oid).type != 4) {
        return std::nullopt;
      }
      // The expected text goes through the library's own conversion, so this test compares which
      // values are picked. The cleaning of spaces is checked with fixed text in RealAgents.
      SnmpValue value;
      value.kind = SnmpValueKind::OctetString;
      value.octets = walk.values.at(oid).value;
      return snmp_octet_string_text(value);
    };
    const bool typed_printer =
        walk.values.contains(type_oid) && walk.values.at(type_oid).value == "1.3.6.1.2.1.25.3.1.5";
    const auto serial = text(serial_oid);
    const auto answer = probe(walk.host->address());
    // Either sign makes a printer: the printer device type or a readable serial number. A walk
    // with neither must give no answer.
    if (!typed_printer && !serial) {
      EXPECT_FALSE(answer) << walk.file;
      continue;
    }
    ++printers;
    ASSERT_TRUE(answer) << walk.file;
    EXPECT_EQ(answer->serial_number, serial) << walk.file;
    EXPECT_EQ(answer->device_descr, text(descr_oid)) << walk.file;
    EXPECT_EQ(answer->sys_descr, text("1.3.6.1.2.1.1.1.0")) << walk.file;
  }
  // Without this, a corpus holding no printer at all would pass with nothing compared.
  EXPECT_GT(printers, 0);
}

}  // namespace
}  // namespace tolv
