// The browser's sockets fed malformed packets on the lab link: none of them harms it, and a
// good answer after them still resolves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "print_core/discovery/dns_message.hpp"
#include "print_core/discovery/mdns_browser.hpp"
#include "print_core/discovery/mdns_source.hpp"
#include "print_core/net/runtime.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
// Hand-built DNS datagrams are multicast from the test process to a browser running in the same
// process, on a port of their own so that ordinary mDNS traffic on 5353 stays out. The first test
// starts its browser before sending anything, so sending each packet once is enough. The second
// cannot know when the browse begins to listen, so a thread repeats the answers until the browse
// is over.
constexpr std::uint16_t kTestPort = 5399;

// Sends from a fresh unbound socket and ignores the results, so a lost datagram shows only as a
// missing event. An empty vector still goes out, as UDP allows a datagram without data.
void send_to_group(const std::vector<std::uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kTestPort);
  inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  // The browser is on the sending machine, so the multicast has to be looped back to reach it.
  const unsigned char loop = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

// The 12-byte DNS header: ID 0, flags 0x8400 for an authoritative response, no questions, then the
// answer count in big-endian order. A count of 65535 gives the bytes 0xFF, 0xFF.
std::vector<std::uint8_t> response_header(std::uint16_t answers) {
  return {0, 0, 0x84, 0, 0, 0, static_cast<std::uint8_t>(answers >> 8), static_cast<std::uint8_t>(answers),
          0, 0, 0,    0};
}

TEST(MdnsBrowserLab, MalformedPacketsThenAGoodAnswer) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  Runtime runtime;
  MdnsBrowserOptions options;
  options.port = kTestPort;
  options.ipv6 = false;
  auto started = runtime.block_on(MdnsBrowser::start(options));
  ASSERT_TRUE(started) << started.error();
  auto browser = std::move(*started);
  const auto stream = browser->browse("_ipp._tcp.local.");
  ASSERT_TRUE(stream);

  std::vector<std::vector<std::uint8_t>> bad;
  // An empty datagram, followed by one of three bytes that ends inside the header.
  bad.push_back({});
  bad.push_back({0, 0, 0x84});
  {
    // 0xC0, 12 points to offset 12, just behind the header, where this very name begins. A parser
    // that follows it without a limit would not come to an end.
    auto m = response_header(1);
    m.insert(m.end(), {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 12});  // pointer to itself
    bad.push_back(m);
  }
  {
    auto m = response_header(1);
    // 63 is the largest length that a label can have; the two top bits of the byte are reserved,
    // and 64 sets one of them.
    m.push_back(64);
    m.insert(m.end(), 64, 'x');  // label over 63
    m.insert(m.end(), {0, 0, 12, 0, 1, 0, 0, 0, 60, 0, 0});
    bad.push_back(m);
  }
  {
    auto m = response_header(1);
    // Each label is legal by itself, but five of them take 5 * 61 = 305 bytes.
    for (int i = 0; i < 5; ++i) {
      m.push_back(60);
      m.insert(m.end(), 60, 'n');  // name over 255
    }
    m.insert(m.end(), {0, 0, 12, 0, 1, 0, 0, 0, 60, 0, 0});
    bad.push_back(m);
  }
  bad.push_back(response_header(65535));  // counts past the packet
  {
    // The record claims 0x2000 = 8192 bytes of data, and its first string 200, while the packet
    // ends right there.
    auto m = response_header(1);
    m.insert(m.end(), {0, 0, 16, 0, 1, 0, 0, 0, 60, 0x20, 0x00, 200});  // TXT length past the packet
    bad.push_back(m);
  }
  {
    // A huge TXT record: 8000 bytes of strings, well formed, for a type nobody browses.
    dns::Record txt{*dns::name_from_text("x._other._tcp.local"), dns::kTypeTxt};
    txt.ttl = 60;
    // Each string takes a length byte too, so this is 31 * 256 = 7936 bytes of data.
    for (int i = 0; i < 31; ++i) txt.txt.push_back(std::string(255, 'k'));
    bad.push_back(dns::build_response({txt}, {}));
  }
  for (const auto& datagram : bad) send_to_group(datagram);

  // PTR names the instance, SRV its host and port, and A the address of that host. They travel in
  // one message, so the browser can resolve the service without asking further.
  dns::Record ptr{*dns::name_from_text("_ipp._tcp.local"), dns::kTypePtr};
  ptr.ttl = 4500;
  ptr.ptr = *dns::name_from_text("Good._ipp._tcp.local");
  dns::Record srv{ptr.ptr, dns::kTypeSrv};
  srv.ttl = 120;
  srv.srv = dns::Srv{0, 0, 631, *dns::name_from_text("good.local")};
  dns::Record txt{ptr.ptr, dns::kTypeTxt};
  txt.ttl = 4500;
  txt.txt = {"rp=ipp/print"};
  dns::Record a{*dns::name_from_text("good.local"), dns::kTypeA};
  a.ttl = 120;
  a.a = std::array<std::uint8_t, 4>{10, 231, 0, 50};
  send_to_group(dns::build_response({ptr}, {srv, txt, a}));

  std::optional<MdnsEvent> resolved;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The inner loop drains the events that are waiting, the outer one polls again after 20 ms; the
  // deadline turns a missing answer into a failure instead of a hang.
  while (!resolved && std::chrono::steady_clock::now() < deadline) {
    while (auto event = browser->try_next(*stream)) {
      if (event->kind == MdnsEvent::Kind::ServiceResolved) resolved = std::move(event);
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->resolved.full_name, "Good._ipp._tcp.local.");
  EXPECT_EQ(resolved->resolved.port, 631);
  EXPECT_EQ(resolved->resolved.txt.get("rp"), "ipp/print");
  // Shutdown comes first, so that join has an end to wait for, and both run while the runtime
  // still exists.
  browser->shutdown();
  runtime.block_on(browser->join());
}

// Seventy printers answer at once: the browse keeps the first 64 and ends before its window.
TEST(MdnsBrowserLab, SixtyFourRecordsEndTheBrowseEarly) {
  TOLV_ENTER_LAB();
  tolv_test::LabNetwork net;
  std::vector<dns::Record> answers;
  std::vector<dns::Record> extra;
  for (int i = 0; i < 70; ++i) {
    const std::string instance = "P" + std::to_string(i) + "._ipp._tcp.local";
    const std::string host = "p" + std::to_string(i) + ".local";
    dns::Record ptr{*dns::name_from_text("_ipp._tcp.local"), dns::kTypePtr};
    ptr.ttl = 4500;
    ptr.ptr = *dns::name_from_text(instance);
    answers.push_back(ptr);
    dns::Record srv{ptr.ptr, dns::kTypeSrv};
    srv.ttl = 120;
    srv.srv = dns::Srv{0, 0, 631, *dns::name_from_text(host)};
    dns::Record txt{ptr.ptr, dns::kTypeTxt};
    txt.ttl = 4500;
    dns::Record a{*dns::name_from_text(host), dns::kTypeA};
    a.ttl = 120;
    a.a = std::array<std::uint8_t, 4>{10, 231, 1, static_cast<std::uint8_t>(i + 1)};
    // Three records per printer, so the first 35 printers own the first 35 * 3 = 105 entries. The
    // split below depends on this order to keep each printer's records in one message.
    extra.insert(extra.end(), {srv, txt, a});
  }
  // Two messages, so that each stays under the largest mDNS message.
  const auto first = dns::build_response(std::vector(answers.begin(), answers.begin() + 35),
                                         std::vector(extra.begin(), extra.begin() + 105));
  const auto second = dns::build_response(std::vector(answers.begin() + 35, answers.end()),
                                          std::vector(extra.begin() + 105, extra.end()));
  ASSERT_LT(first.size(), dns::kMaxMessageBytes);
  ASSERT_LT(second.size(), dns::kMaxMessageBytes);

  std::atomic<bool> done{false};
  // Until this thread is joined the test must not return early, for example through an ASSERT:
  // destroying a joinable std::thread calls std::terminate.
  std::thread sender([&] {
    while (!done) {
      send_to_group(first);
      send_to_group(second);
      std::this_thread::sleep_for(200ms);
    }
  });
  std::mutex mutex;
  std::vector<std::string> checked;
  MdnsBrowseOptions options;
  options.browser.port = kTestPort;
  options.browser.ipv6 = false;
  // Yields no route and contacts nobody, since the announced printers do not exist; only the
  // number of calls matters.
  options.check = [&](MdnsService service,
                      std::chrono::nanoseconds) -> Awaitable<std::optional<DeviceRoute>> {
    {
      std::lock_guard lock(mutex);
      checked.push_back(service.host);
    }
    co_return std::nullopt;
  };
  Runtime runtime;
  const auto started = std::chrono::steady_clock::now();
  const auto result = runtime.block_on(browse_mdns_with(20s, 2s, options));
  const auto took = std::chrono::steady_clock::now() - started;
  // Has to be set before the join, or the sender would go on for ever.
  done = true;
  sender.join();
  EXPECT_TRUE(result.routes.empty());
  // The messages are repeated, so exactly 64 also shows that repeats are not checked again.
  EXPECT_EQ(checked.size(), 64u);
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace tolv
