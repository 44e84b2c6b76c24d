#include "print_core/discovery/dns_message.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tolv::dns {
namespace {

Name n(std::string_view text) { return *name_from_text(text); }

std::vector<std::uint8_t> header(std::uint16_t qd, std::uint16_t an, std::uint16_t flags = 0x8400) {
  return {0,
          0,
          static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags),
          0,
          static_cast<std::uint8_t>(qd),
          0,
          static_cast<std::uint8_t>(an),
          0,
          0,
          0,
          0};
}
void append(std::vector<std::uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}

TEST(DnsMessage, RoundTripOfEveryRecordKind) {
  Record ptr{n("_ipp._tcp.local."), kTypePtr};
  ptr.ttl = 4500;
  ptr.ptr = n("Office Printer._ipp._tcp.local.");
  ptr.ptr.labels[0] = "Office 5.1 Printer";  // instance labels may hold dots
  Record srv{ptr.ptr, kTypeSrv};
  srv.cache_flush = true;
  srv.ttl = 120;
  srv.srv = Srv{0, 0, 631, n("office.local.")};
  Record txt{ptr.ptr, kTypeTxt};
  txt.txt = {"txtvers=1", "rp=ipp/print", "note=", "Color"};
  Record a{n("office.local."), kTypeA};
  a.a = std::array<std::uint8_t, 4>{10, 231, 0, 20};
  Record aaaa{n("office.local."), kTypeAaaa};
  aaaa.aaaa = std::array<std::uint8_t, 16>{0xfd, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
  const auto bytes = build_response({ptr}, {srv, txt, a, aaaa});
  auto parsed = parse_message(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->is_response());
  ASSERT_EQ(parsed->answers.size(), 1u);
  ASSERT_EQ(parsed->additionals.size(), 4u);
  EXPECT_EQ(parsed->answers[0].ptr.labels[0], "Office 5.1 Printer");
  EXPECT_EQ(parsed->answers[0].ttl, 4500u);
  EXPECT_TRUE(parsed->additionals[0].cache_flush);
  EXPECT_EQ(parsed->additionals[0].rclass, kClassIn);
  EXPECT_EQ(parsed->additionals[0].srv.port, 631);
  EXPECT_TRUE(parsed->additionals[0].srv.target.same_as(n("OFFICE.local")));
  EXPECT_EQ(parsed->additionals[1].txt, txt.txt);
  EXPECT_EQ(parsed->additionals[2].a, a.a);
  EXPECT_EQ(parsed->additionals[3].aaaa, aaaa.aaaa);

  const auto query = build_query({Question{n("_uscan._tcp.local"), kTypePtr, kClassIn, true}}, {ptr});
  auto q = parse_message(query);
  ASSERT_TRUE(q) << q.error();
  EXPECT_FALSE(q->is_response());
  ASSERT_EQ(q->questions.size(), 1u);
  EXPECT_TRUE(q->questions[0].unicast_response);
  EXPECT_EQ(q->questions[0].name.text(), "_uscan._tcp.local.");
  EXPECT_EQ(q->answers.size(), 1u);
}

TEST(DnsMessage, CompressedNamesFollowBackwardPointers) {
  // Answer: PTR _ipp._tcp.local -> "P" + pointer to the question name.
  auto m = header(1, 1);
  append(m, {4, '_', 'i', 'p', 'p', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1});
  append(m, {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 60, 0, 4, 1, 'P', 0xC0, 12});
  auto parsed = parse_message(m);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->answers[0].name.text(), "_ipp._tcp.local.");
  EXPECT_EQ(parsed->answers[0].ptr.text(), "P._ipp._tcp.local.");
}

TEST(DnsMessage, MalformedMessagesAreRefused) {
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases;
  cases.emplace_back("empty", std::vector<std::uint8_t>{});
  cases.emplace_back("header cut off", std::vector<std::uint8_t>{0, 0, 0x84});
  {
    auto m = header(1, 0);
    append(m, {3, 'a', 'b'});
    cases.emplace_back("label runs past the end", m);
  }
  {
    auto m = header(1, 0);
    append(m, {0xC0, 12, 0, 1, 0, 1});
    cases.emplace_back("pointer to itself", m);
  }
  {
    auto m = header(1, 0);
    append(m, {1, 'a', 0xC0, 14, 0, 1, 0, 1});
    cases.emplace_back("pointer forward", m);
  }
  {
    // Two names pointing at each other: the second points back at the first, which points
    // forward at the second.
    auto m = header(2, 0);
    append(m, {0xC0, 18, 0, 1, 0, 1, 0xC0, 12, 0, 1, 0, 1});
    cases.emplace_back("pointer loop", m);
  }
  {
    auto m = header(1, 0);
    m.push_back(64);
    m.insert(m.end(), 64, 'x');
    append(m, {0, 0, 1, 0, 1});
    cases.emplace_back("label over 63", m);
  }
  {
    auto m = header(1, 0);
    for (int i = 0; i < 5; ++i) {
      m.push_back(60);
      m.insert(m.end(), 60, 'x');
    }
    append(m, {0, 0, 1, 0, 1});
    cases.emplace_back("name over 255", m);
  }
  {
    auto m = header(1, 0);
    append(m, {0x80, 0, 0, 1, 0, 1});
    cases.emplace_back("reserved label type", m);
  }
  cases.emplace_back("question count past the packet", header(200, 0));
  cases.emplace_back("answer count past the packet", header(0, 65535 & 0xFF));
  {
    auto m = header(0, 1);
    append(m, {0, 0, 16, 0, 1, 0, 0, 0, 60, 0xFF, 0xFF, 5, 'a'});
    cases.emplace_back("record length past the packet", m);
  }
  {
    auto m = header(0, 1);
    append(m, {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 3, 200, 'a', 'b'});
    cases.emplace_back("TXT string past its record", m);
  }
  {
    auto m = header(0, 1);
    append(m, {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 3, 10, 0, 0});
    cases.emplace_back("short A record", m);
  }
  {
    // The PTR target name must end inside its record even though the packet goes on.
    auto m = header(0, 1);
    append(m, {0, 0, 12, 0, 1, 0, 0, 0, 60, 0, 2, 3, 'a', 'b', 'c', 0});
    cases.emplace_back("name past its record", m);
  }
  {
    auto m = header(0, 1);
    append(m, {0, 0, 33, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0});
    cases.emplace_back("SRV cut off", m);
  }
  {
    std::vector<std::uint8_t> huge = header(0, 1);
    huge.resize(9001, 0);
    cases.emplace_back("over 9000 bytes", huge);
  }
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(parse_message(bytes)) << name;
  }
  // Every prefix of a good message is refused or read, never read past its end.
  Record txt{n("x._ipp._tcp.local"), kTypeTxt};
  txt.txt = {"a=b", std::string(255, 'c')};
  const auto good = build_response({txt}, {});
  for (std::size_t len = 0; len < good.size(); ++len) {
    EXPECT_FALSE(parse_message(std::span(good).first(len))) << len;
  }
  EXPECT_TRUE(parse_message(good));
}

// A label whose length byte reaches one byte past the message, in a message long enough to pass
// the record-count check: the label bound itself refuses it, before any byte past the end is
// read (the message lies in a buffer of exactly its size, so the sanitizer build sees a read
// past it).
TEST(DnsMessage, LabelOneBytePastTheMessageIsRefusedByTheLabelBound) {
  auto m = header(1, 0);
  append(m, {5, 'a', 'b', 'c', 'd'});  // 12 + 5 bytes: the question's minimum fits
  const std::size_t size = m.size();
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
  std::copy(m.begin(), m.end(), exact.get());
  const auto parsed = parse_message(std::span<const std::uint8_t>(exact.get(), size));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "label runs past the message");
}

TEST(DnsName, FromText) {
  EXPECT_EQ(n("_ipp._tcp.local.").labels, (std::vector<std::string>{"_ipp", "_tcp", "local"}));
  EXPECT_EQ(n("local").text(), "local.");
  EXPECT_FALSE(name_from_text("a..b"));
  EXPECT_FALSE(name_from_text(std::string(64, 'x') + ".local"));
  EXPECT_TRUE(n("A.Local").same_as(n("a.LOCAL.")));
  EXPECT_FALSE(n("a.local").same_as(n("b.local")));
}

}  // namespace
}  // namespace tolv::dns
