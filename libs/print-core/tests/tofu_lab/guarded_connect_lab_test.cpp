// Guarded resolution and connect through the private hosts file, inside the private lab.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lab_peers.hpp"
#include "print_core/net/host_lookup.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/address_guard.hpp"
#include "print_core/tofu/device_target.hpp"
#include "print_core/tofu/guarded_connect.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

class GuardedConnectLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    static bool addresses_added = false;
    if (!addresses_added) {
      for (int i = 1; i <= 16; ++i) {
        tolv_test::add_lab_address("10.231.0." + std::to_string(i) + "/24");
      }
      addresses_added = true;
    }
    add_unanswering_subnet();  // connects to 10.232.0.9 go unanswered
    tolv_test::set_lab_hosts({{"169.254.10.10", "dual.lab"},
                              {"10.231.0.5", "dual.lab"},
                              {"169.254.169.254", "metadata.lab"},
                              {"fe80::1", "metadata.lab"},
                              {"10.231.0.11", "six.lab"},
                              {"10.231.0.12", "six.lab"},
                              {"10.231.0.13", "six.lab"},
                              {"10.231.0.14", "six.lab"},
                              {"10.231.0.15", "six.lab"},
                              {"10.231.0.16", "six.lab"},
                              {"10.231.0.1", "late.lab"},
                              {"10.232.0.9", "late.lab"}});
    runtime_.emplace();
  }

  template <class T>
  T run(Awaitable<T> task) {
    return runtime_->block_on(std::move(task));
  }

  std::optional<Runtime> runtime_;
};

Awaitable<IoResult<tcp::endpoint>> connect_and_name_peer(std::string host, std::uint16_t port,
                                                         std::chrono::nanoseconds limit) {
  auto socket = co_await connect_with_deadline(std::move(host), port, limit);
  if (!socket) {
    co_return fail(std::move(socket).error());
  }
  co_return socket->remote_endpoint();
}

TEST_F(GuardedConnectLab, ANameWithAForbiddenAndAnAllowedAddressConnectsOnlyToTheAllowedOne) {
  ScriptedPeer allowed("10.231.0.5", 9100, [](int) {});
  const auto resolved = run(resolve_guarded("dual.lab", 9100, 2s));
  ASSERT_TRUE(resolved) << resolved.error().text;
  EXPECT_EQ(*resolved, std::vector<tcp::endpoint>({{make_address("10.231.0.5"), 9100}}));
  const auto peer = run(connect_and_name_peer("dual.lab", 9100, 2s));
  ASSERT_TRUE(peer) << peer.error().text;
  EXPECT_EQ(*peer, tcp::endpoint(make_address("10.231.0.5"), 9100));

  // The HTTP clients' resolver filters the same way, with port 0.
  const auto guarded = run(GuardedResolver().resolve("dual.lab", std::nullopt));
  ASSERT_TRUE(guarded);
  EXPECT_EQ(*guarded, std::vector<tcp::endpoint>({{make_address("10.231.0.5"), 0}}));
}

TEST_F(GuardedConnectLab, OnlyForbiddenAddressesAreRefused) {
  const auto resolved = run(resolve_guarded("metadata.lab", 80, 2s));
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), (IoError{IoErrorKind::PermissionDenied,
                                       "target resolved only to reserved or forbidden IP addresses"}));
  const auto literal = run(resolve_guarded(" [ fe80::1 ] ", 631, 2s));
  ASSERT_FALSE(literal);
  EXPECT_EQ(literal.error().text, "target resolved only to reserved or forbidden IP addresses");
  for (const char* host : {"metadata.lab", "169.254.169.254"}) {
    const auto refused = run(GuardedResolver().resolve(host, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (IoError{IoErrorKind::PermissionDenied,
                                        "Refused to connect to reserved or link-local metadata address"}));
  }
  EXPECT_FALSE(run(probe_connect_with_deadline("metadata.lab", 80, 1s)));
}

// A typed target names one device: one forbidden address refuses it whole, where a connection
// (above) goes on with the allowed ones.
TEST_F(GuardedConnectLab, ATypedTargetIsRefusedForAnyForbiddenAddress) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;  // empty: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {"dual.lab", {}, "Refused to probe host resolving to a reserved or link-local metadata address."},
      {"ipp://metadata.lab/ipp/print",
       {},
       "Refused to probe host resolving to a reserved or link-local metadata address."},
      {"nowhere.lab:9100", {}, "Could not resolve printer or scanner hostname."},
      {"Six.Lab.",
       {"10.231.0.11", "10.231.0.12", "10.231.0.13", "10.231.0.14", "10.231.0.15", "10.231.0.16"},
       ""},
      {"[2001:db8::7]:8631", {"2001:db8::7"}, ""},
      {"127.0.0.1", {"127.0.0.1"}, ""},
  };
  for (const Case& c : cases) {
    const auto target = parse_device_target(c.text);
    ASSERT_TRUE(target) << c.text;
    const auto resolved = run(resolve_target_host(*target, 2s));
    if (c.addresses.empty()) {
      ASSERT_FALSE(resolved) << c.text;
      EXPECT_EQ(resolved.error(), c.refusal) << c.text;
      continue;
    }
    ASSERT_TRUE(resolved) << c.text << ": " << resolved.error();
    std::vector<std::string> got;
    for (const auto& address : *resolved) got.push_back(address.to_string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.addresses) << c.text;
  }
  // A literal needs no lookup, so no limit can run out for it.
  EXPECT_TRUE(run(resolve_target_host(DeviceTarget{"10.0.0.5", 631}, 0s)));
}

TEST_F(GuardedConnectLab, EmptyHostsPortZeroAndAZeroLimitFailAtOnce) {
  for (const char* host : {"", "   ", "[]", " [ ] "}) {
    const auto resolved = run(resolve_guarded(host, 80, 1s));
    ASSERT_FALSE(resolved) << host;
    EXPECT_EQ(resolved.error(), (IoError{IoErrorKind::InvalidInput, "empty host or port 0"}));
  }
  EXPECT_EQ(run(resolve_guarded("dual.lab", 0, 1s)).error().text, "empty host or port 0");
  const auto expired = run(connect_with_deadline("dual.lab", 9100, 0s));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), (IoError{IoErrorKind::TimedOut, "connect deadline expired"}));
}

TEST_F(GuardedConnectLab, AtMostTheFirstFourAddressesAreTried) {
  const auto order = run(resolve_guarded("six.lab", 9200, 2s));
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), 6u);
  {
    // Only the fifth address listens: it is never tried, and the last refusal is reported.
    ScriptedPeer fifth((*order)[4].address().to_string(), 9200, [](int) {});
    const auto refused = run(connect_and_name_peer("six.lab", 9200, 3s));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("refused"), std::string::npos) << refused.error().text;
    EXPECT_EQ(fifth.connections(), 0);
  }
  ScriptedPeer fourth((*order)[3].address().to_string(), 9200, [](int) {});
  const auto peer = run(connect_and_name_peer("six.lab", 9200, 3s));
  ASSERT_TRUE(peer) << peer.error().text;
  EXPECT_EQ(*peer, (*order)[3]);
}

TEST_F(GuardedConnectLab, ALastAttemptThatTimedOutIsReportedAsTheTimeOut) {
  const auto order = run(resolve_guarded("late.lab", 9300, 2s));
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), 2u);
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = run(connect_and_name_peer("late.lab", 9300, 1200ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome);
  if ((*order)[1].address() == make_address("10.232.0.9")) {
    // Refused at once, then the unanswering address gets the rest and runs out of it.
    EXPECT_EQ(outcome.error(), (IoError{IoErrorKind::TimedOut, "TCP connect timed out"}));
    EXPECT_GE(took, 1100ms);
  } else {
    // The unanswering address took its half; the refusal after it is the last error.
    EXPECT_NE(outcome.error().text.find("refused"), std::string::npos) << outcome.error().text;
    EXPECT_GE(took, 550ms);
  }
  EXPECT_LT(took, 3s);
}

TEST_F(GuardedConnectLab, ALookupThatOutlastsItsLimitTimesOut) {
  // A name server that never answers: the lookup is left behind at the limit.
  tolv_test::set_lab_etc_file("resolv.conf", "nameserver 10.232.0.9\noptions timeout:2 attempts:1\n");
  const auto start = std::chrono::steady_clock::now();
  const auto resolved = run(resolve_guarded("nowhere.example", 80, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  const auto typed = run(resolve_target_host(DeviceTarget{"nowhere-typed.example", 631}, 300ms));
  const auto typed_took = std::chrono::steady_clock::now() - start - took;
  tolv_test::set_lab_etc_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), (IoError{IoErrorKind::TimedOut, "DNS lookup timed out"}));
  EXPECT_LT(took, 1500ms);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Timed out resolving printer or scanner hostname.");
  EXPECT_LT(typed_took, 1500ms);
}

TEST_F(GuardedConnectLab, ASingleAddressGetsTheWholeTimeLeft) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = run(connect_and_name_peer("10.232.0.9", 9300, 1500ms));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "TCP connect timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
}

// A name server that never answers holds up only the lookups of names it is asked about:
// literals need no lookup, names in the hosts file are found meanwhile, and once too many
// abandoned lookups still run, new ones fail at once until those end.
TEST_F(GuardedConnectLab, AHungLookupHoldsUpNoOtherConnection) {
  tolv_test::set_lab_etc_file("resolv.conf", "nameserver 10.232.0.9\noptions timeout:4 attempts:1\n");
  ScriptedPeer peer("10.231.0.5", 9400, [](int) {});
  std::optional<IoResult<std::vector<tcp::endpoint>>> hung;
  std::thread hung_caller([&] { hung = run(resolve_guarded("nowhere.example", 80, 2s)); });
  // Gives the hung lookup a head start; the checks below hold whichever runs first.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  const auto literal = run(connect_and_name_peer("10.231.0.5", 9400, 1s));
  ASSERT_TRUE(literal) << literal.error().text;
  const auto named = run(resolve_guarded("dual.lab", 80, 1s));
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  hung_caller.join();
  ASSERT_TRUE(hung.has_value());
  ASSERT_FALSE(*hung);
  EXPECT_EQ(hung->error(), (IoError{IoErrorKind::TimedOut, "DNS lookup timed out"}));

  // Lookups left behind at their deadline pile up to the cap (one that never got a thread in
  // time on a loaded machine is not left running, hence the spare tries).
  for (int i = 0; i < 40 && lookups_past_deadline() < kMaxLookupsPastDeadline; ++i) {
    const auto left = run(resolve_guarded("nowhere-" + std::to_string(i) + ".example", 80, 300ms));
    ASSERT_FALSE(left);
  }
  EXPECT_GE(lookups_past_deadline(), kMaxLookupsPastDeadline);
  const auto capped_start = std::chrono::steady_clock::now();
  const auto capped = run(resolve_guarded("dual.lab", 80, 1s));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, IoErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - capped_start, 900ms);
  // The resolver gives up on them after its own time-out; then lookups run again.
  for (int i = 0; i < 100 && lookups_past_deadline() > 0; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(lookups_past_deadline(), 0u);
  tolv_test::set_lab_etc_file("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  const auto again = run(resolve_guarded("dual.lab", 80, 1s));
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace tolv
