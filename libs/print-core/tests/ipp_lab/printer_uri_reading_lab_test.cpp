// A printer URI that could be read two ways reaches one printer only: the one its own reading
// names, for the pin lookups, the TLS handshake and the job alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "lab_support.hpp"
#include "print_core/ipp_client/submission.hpp"
#include "print_core/tofu/authority.hpp"
#include "tolv_test/http_peer.hpp"
#include "tolv_test/ipp_peers.hpp"
#include "tolv_test/lab_network.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// Each URI puts one host name before "\@" and the other after it, and the name after the at sign
// is the one expected to be reached. Everything before it, backslash included, must not steer the
// connection. The rows swap the two names, so a client that favoured one host by chance would fail
// half of them.
TEST(PrinterUriReadingLab, ABackslashBeforeTheAtSignNeverSendsTheJobToTheOtherHost) {
  TOLV_ENTER_LAB();
  TofuStore& store = ipp_lab::lab_trust_store();
  tolv_test::LabNetwork net;
  // The order here fixes the meaning of index 0 and 1 for the server vectors, the request counters
  // and Case::reached alike.
  tolv_test::LabHost* hosts[] = {&net.add_host("printer-a.test", "10.231.0.21"),
                                 &net.add_host("printer-b.test", "10.231.0.22")};
  // Both hosts send the same reply with job ID 41, so the returned ID cannot tell them apart; the
  // request counts have to.
  const auto accepted = tolv_test::ipp_http_reply(0x0000, 41).body;
  std::vector<std::unique_ptr<tolv_test::ScriptedHttpServer>> plain;
  std::vector<std::unique_ptr<tolv_test::ScriptedHttpServer>> tls;
  for (tolv_test::LabHost* host : hosts) {
    // The ipp URIs below name no port, so these servers listen on 631, the IPP default. The ipps
    // URIs spell out 8631.
    plain.push_back(std::make_unique<tolv_test::ScriptedHttpServer>(
        tolv_test::HttpServerOptions{.port = 631, .host = host}));
    tls.push_back(std::make_unique<tolv_test::ScriptedHttpServer>(tolv_test::HttpServerOptions{
        .port = 8631, .tls = tolv_test::make_test_certificate(host->name()), .host = host}));
    for (auto* server : {plain.back().get(), tls.back().get()}) {
      server->on("POST", "/ipp/print", {tolv_test::http_body(accepted, "application/ipp")});
    }
  }

  struct Case {
    std::string uri;
    std::size_t reached;  // 0: printer-a, 1: printer-b
    bool over_tls;
  };
  const Case cases[] = {
      {"ipp://printer-a.test\\@printer-b.test/ipp/print", 1, false},
      {"ipp://printer-b.test\\@printer-a.test/ipp/print", 0, false},
      {"ipps://printer-a.test\\@printer-b.test:8631/ipp/print", 1, true},
      {"ipps://printer-b.test\\@printer-a.test:8631/ipp/print", 0, true},
  };
  // The process's store may already hold pins of earlier tests; only this test's count.
  std::set<std::string> pinned;
  for (const auto& pin : store.list_pins()) pinned.insert(pin.authority);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // Column 0 counts plain requests, column 1 TLS requests. The servers live through all the
    // cases, so each case compares against its own starting counts.
    std::size_t before[2][2];
    for (std::size_t h = 0; h < 2; ++h) {
      before[h][0] = plain[h]->requests().size();
      before[h][1] = tls[h]->requests().size();
    }
    // With the preflight off a job is a single request, which is why the counts below are exactly
    // 1 or 0.
    const auto job = ipp_lab::run(submit_ipp_job(ipp_lab::kLabPdf, 10s, c.uri, "application/pdf", "lab.pdf",
                                                 ipp_lab::lab_ticket(), false));
    ASSERT_TRUE(job) << job.error().message << ": " << job.error().detail;
    EXPECT_EQ(*job, "41");
    for (std::size_t h = 0; h < 2; ++h) {
      const std::size_t got_plain = plain[h]->requests().size() - before[h][0];
      const std::size_t got_tls = tls[h]->requests().size() - before[h][1];
      const bool expected = h == c.reached;
      EXPECT_EQ(got_plain, expected && !c.over_tls ? 1u : 0u) << hosts[h]->name();
      EXPECT_EQ(got_tls, expected && c.over_tls ? 1u : 0u) << hosts[h]->name();
      // A TLS attempt that broke off would leave no request behind, but it would show up here.
      EXPECT_EQ(tls[h]->handshake_failures(), 0u) << hosts[h]->name();
    }
    const auto& server = c.over_tls ? tls[c.reached] : plain[c.reached];
    const tolv_test::HttpRequest request = server->requests().back();
    const std::string name = hosts[c.reached]->name();
    // The job names the printer it went to.
    EXPECT_NE(request.body.find(name + (c.over_tls ? ":8631/ipp/print" : "/ipp/print")), std::string::npos);
    // The Host header carries the port even where the URI leaves it out, so the first case expects
    // printer-b.test:631.
    EXPECT_EQ(request.header("host"), name + (c.over_tls ? ":8631" : ":631"));
    if (c.over_tls) {
      // The certificate was pinned for the printer that took the job.
      std::set<std::string> pinned_now;
      for (const auto& pin : store.list_pins()) pinned_now.insert(pin.authority);
      std::set<std::string> added;
      // set_difference needs sorted input, which std::set provides. In the third case the
      // difference must be the authority of printer-b.test on 8631 and nothing else.
      std::set_difference(pinned_now.begin(), pinned_now.end(), pinned.begin(), pinned.end(),
                          std::inserter(added, added.end()));
      EXPECT_EQ(added, std::set<std::string>{format_authority(name, 8631)});
      // The baseline moves forward, so the fourth case is not charged with the pin the third one
      // added.
      pinned = std::move(pinned_now);
    }
  }
}

}  // namespace
}  // namespace tolv
