#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "print_core/ipp_client/candidates.hpp"
#include "scripted_session.hpp"

namespace tolv {
namespace {

using ipp_test::run_sync;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IppCandidateUris, SchemeAndPortPlans) {
  auto none_plain = ipp_candidate_uris("printer.local", std::nullopt, false);
  ASSERT_EQ(none_plain.size(), 27u);
  EXPECT_EQ(none_plain[0], "ipp://printer.local:631/ipp/print");
  EXPECT_EQ(none_plain[9], "ipps://printer.local:631/ipp/print");
  EXPECT_EQ(none_plain[18], "ipps://printer.local:443/ipp/print");
  EXPECT_EQ(none_plain[26], "ipps://printer.local:443/");

  auto none_tls = ipp_candidate_uris("printer.local", std::nullopt, true);
  ASSERT_EQ(none_tls.size(), 27u);
  EXPECT_EQ(none_tls[0], "ipps://printer.local:631/ipp/print");
  EXPECT_EQ(none_tls[9], "ipps://printer.local:443/ipp/print");
  EXPECT_EQ(none_tls[18], "ipp://printer.local:631/ipp/print");

  auto tls_631 = ipp_candidate_uris("printer.local", 631, true);
  ASSERT_EQ(tls_631.size(), 18u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(tls_631[i], "ipps://printer.local:631" + std::string(kIppResourcePaths[i]));
    EXPECT_EQ(tls_631[i + 9], "ipp://printer.local:631" + std::string(kIppResourcePaths[i]));
  }
  EXPECT_EQ(ipp_candidate_uris("printer.local", 631, false)[0], "ipp://printer.local:631/ipp/print");

  for (bool tls : {true, false}) {
    auto on_443 = ipp_candidate_uris("printer.local", 443, tls);
    ASSERT_EQ(on_443.size(), 9u);
    for (const auto& uri : on_443) EXPECT_TRUE(uri.starts_with("ipps://printer.local:443/")) << uri;
  }
}

TEST(IppCandidateUris, HostAndPortTexts) {
  struct Case {
    std::string_view target;
    std::optional<std::uint16_t> port;
    std::string_view first;
  };
  const Case cases[] = {
      {"10.0.0.5:8631", std::nullopt, "ipp://10.0.0.5:8631/ipp/print"},
      {"10.0.0.5:8631", 631, "ipp://10.0.0.5:631/ipp/print"},
      {"10.0.0.5:+8631", std::nullopt, "ipp://10.0.0.5:8631/ipp/print"},
      {"10.0.0.5:99999", 631, "ipp://[10.0.0.5:99999]:631/ipp/print"},  // not a port: all host
      {"[fe80::1]:8631", std::nullopt, "ipp://[fe80::1]:8631/ipp/print"},
      {"[fe80::1]:8631", 9100, "ipp://[fe80::1]:9100/ipp/print"},
      {" [fe80::1] ", 631, "ipp://[fe80::1]:631/ipp/print"},
      {"fe80::1", 631, "ipp://[fe80::1]:631/ipp/print"},
      {"  printer.local  ", 631, "ipp://printer.local:631/ipp/print"},
  };
  for (const Case& c : cases) {
    const auto uris = ipp_candidate_uris(c.target, c.port, false);
    ASSERT_FALSE(uris.empty()) << c.target;
    EXPECT_EQ(uris[0], c.first) << c.target;
  }
  // The shared credential stripper writes the scheme as the URL parser does; the host keeps its case.
  EXPECT_THAT(ipp_candidate_uris("IPPS://Bob:Secret@Printer.Local/ipp/print", 631, false),
              ElementsAre("ipps://Printer.Local/ipp/print"));
  EXPECT_THAT(ipp_candidate_uris(" IPPS://Printer.Local/ipp/print ", std::nullopt, true),
              ElementsAre("IPPS://Printer.Local/ipp/print"));
  EXPECT_THAT(ipp_candidate_uris(" \t ", 631, true), IsEmpty());
}

// A world of canned probe answers keyed by candidate URI (others: declined, not a time-out).
struct FakeWorld {
  std::map<std::string, Result<IppPrinterProbe>> answers;
  std::set<std::string> pinned;
  bool store = true;
  bool reachable = true;
  std::vector<std::pair<std::string, nanoseconds>> probed;
  std::vector<std::string> connects;

  IppCandidateProbing probing() {
    IppCandidateProbing p;
    p.probe = [this](std::string uri,
                     nanoseconds timeout) -> boost::asio::awaitable<Result<IppPrinterProbe>> {
      probed.emplace_back(uri, timeout);
      auto it = answers.find(uri);
      if (it != answers.end()) co_return it->second;
      co_return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                              "Printer declined capability check (ClientErrorNotFound).",
                                              "Get-Printer-Attributes status=ClientErrorNotFound"));
    };
    p.have_trust_store = [this] { return store; };
    p.has_pin = [this](std::string authority, std::optional<SteadyTime>) -> boost::asio::awaitable<bool> {
      co_return pinned.count(authority) > 0;
    };
    p.tcp_reachable = [this](std::string host, std::uint16_t port,
                             nanoseconds) -> boost::asio::awaitable<bool> {
      connects.push_back(host + ":" + std::to_string(port));
      co_return reachable;
    };
    return p;
  }

  std::vector<std::string> probed_uris() const {
    std::vector<std::string> out;
    for (const auto& [uri, timeout] : probed) out.push_back(uri);
    return out;
  }
};

IppPrinterProbe found(std::string uri) {
  IppPrinterProbe probe;
  probe.uri = std::move(uri);
  probe.display_name = "found";
  return probe;
}

ErrorRecord timed_out_error() {
  ErrorRecord error =
      error_record_new(ErrorKind::CapabilityOrPreflight, "Could not reach printer over IPP.", "x");
  error.timed_out = true;
  return error;
}

std::optional<IppPrinterProbe> walk(FakeWorld& world, std::string host, std::optional<std::uint16_t> port,
                                    bool tls = true) {
  return run_sync(probe_ipp_candidates(std::move(host), port, milliseconds(200), tls, world.probing()));
}

TEST(ProbeIppCandidates, FirstAnswerWinsAfterDeclines) {
  FakeWorld world;
  world.answers.emplace("ipps://printer.local:631/ipp", found("ipps://printer.local:631/ipp"));
  auto result = walk(world, "printer.local", 631);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->uri, "ipps://printer.local:631/ipp");
  EXPECT_EQ(world.probed.size(), 5u);  // four declined paths, then /ipp
  EXPECT_THAT(world.connects, IsEmpty());
}

TEST(ProbeIppCandidates, DowngradeGuardDropsPlainCandidatesOfPinnedAuthorities) {
  FakeWorld world;
  world.pinned = {"printer.local:631"};
  EXPECT_FALSE(walk(world, "printer.local", 631));
  EXPECT_EQ(world.probed.size(), 9u);
  for (const auto& uri : world.probed_uris()) EXPECT_TRUE(uri.starts_with("ipps://")) << uri;

  FakeWorld no_store;
  no_store.store = false;
  no_store.pinned = {"printer.local:631"};
  EXPECT_FALSE(walk(no_store, "printer.local", 631));
  EXPECT_EQ(no_store.probed.size(), 18u);
}

TEST(ProbeIppCandidates, StopFailureEndsTheSearch) {
  FakeWorld world;
  world.answers.emplace(
      "ipps://printer.local:631/ipp/print",
      fail(error_record_new_stop(ErrorKind::ConnectOrTls,
                                 "TLS certificate mismatch or trust-store error; halted to prevent "
                                 "insecure downgrade. Check Diagnostics.",
                                 "TLS certificate mismatch on printer.local:631")));
  world.answers.emplace("ipp://printer.local:631/ipp/print", found("plain"));
  EXPECT_FALSE(walk(world, "printer.local", 631));
  EXPECT_THAT(world.probed_uris(), ElementsAre("ipps://printer.local:631/ipp/print"));
}

TEST(ProbeIppCandidates, TimedOutCandidatesGetASlowerSecondPass) {
  FakeWorld world;
  const auto candidates = ipp_candidate_uris("10.0.0.5", 8631, true);
  for (std::size_t i = 0; i < 5; ++i) world.answers.emplace(candidates[i], fail(timed_out_error()));
  // A detail naming a time-out counts as one too.
  world.answers.emplace(candidates[6],
                        fail(error_record_new(ErrorKind::CapabilityOrPreflight,
                                              "Could not reach printer over IPP.", "Request TIMEOUT")));
  EXPECT_FALSE(walk(world, "10.0.0.5", 8631));
  ASSERT_EQ(world.probed.size(), 18u + 3u);
  EXPECT_THAT(world.connects, ElementsAre("10.0.0.5:8631"));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(world.probed[18 + i].first, candidates[i]);
    EXPECT_EQ(world.probed[18 + i].second, milliseconds(800));
  }
  // The first pass gives every candidate the whole time-out.
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(world.probed[i].second, milliseconds(200)) << i;

  FakeWorld unreachable;
  unreachable.reachable = false;
  for (const auto& uri : ipp_candidate_uris("10.0.0.5", 8631, true))
    unreachable.answers.emplace(uri, fail(timed_out_error()));
  EXPECT_FALSE(walk(unreachable, "10.0.0.5", 8631));
  EXPECT_EQ(unreachable.probed.size(), 18u);
  EXPECT_EQ(unreachable.connects.size(), 1u);
}

TEST(ProbeIppCandidates, SecondPassCanFindThePrinter) {
  int calls = 0;
  int slow_calls = 0;
  IppCandidateProbing probing;
  probing.have_trust_store = [] { return false; };
  probing.has_pin = [](std::string, std::optional<SteadyTime>) -> boost::asio::awaitable<bool> {
    co_return false;
  };
  probing.tcp_reachable = [](std::string, std::uint16_t, nanoseconds) -> boost::asio::awaitable<bool> {
    co_return true;
  };
  probing.probe = [&calls, &slow_calls](
                      std::string uri,
                      nanoseconds timeout) -> boost::asio::awaitable<Result<IppPrinterProbe>> {
    ++calls;
    if (uri == "ipp://slow.local:631/ipp/print" && ++slow_calls == 2 && timeout == milliseconds(800))
      co_return found(uri);
    if (uri == "ipp://slow.local:631/ipp/print") co_return fail(timed_out_error());
    co_return fail(error_record_new(ErrorKind::ConnectOrTls, "Could not reach printer over IPP.", "refused"));
  };
  auto result = run_sync(probe_ipp_candidates("slow.local", 631, milliseconds(200), false, probing));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->uri, "ipp://slow.local:631/ipp/print");
  EXPECT_EQ(calls, 19);
}

// A host that takes TCP and then never answers: every candidate runs out its whole time-out,
// the reachability connect succeeds, and three of them run out four times it. That is the
// n + 13 time-outs a call may cost, with one connect beside the probes.
TEST(ProbeIppCandidates, ASilentHostCostsEveryCandidateItsTimeOut) {
  struct Case {
    std::uint16_t port;
    std::size_t candidates;
  };
  for (const Case c : {Case{631, 18}, Case{443, 9}}) {
    FakeWorld world;
    for (const auto& uri : ipp_candidate_uris("10.0.0.5", c.port, true))
      world.answers.emplace(uri, fail(timed_out_error()));
    EXPECT_FALSE(walk(world, "10.0.0.5", c.port));
    ASSERT_EQ(world.probed.size(), c.candidates + 3) << c.port;
    nanoseconds handed{0};
    for (const auto& [uri, timeout] : world.probed) handed += timeout;
    EXPECT_EQ(handed, milliseconds(200) * (c.candidates + 12)) << c.port;
    EXPECT_THAT(world.connects, ElementsAre("10.0.0.5:" + std::to_string(c.port)));
  }
}

TEST(ProbeIppCandidates, BlankTargetTouchesNothing) {
  FakeWorld world;
  EXPECT_FALSE(walk(world, "   ", 631));
  EXPECT_THAT(world.probed, IsEmpty());
  EXPECT_THAT(world.connects, IsEmpty());
}

}  // namespace
}  // namespace tolv
