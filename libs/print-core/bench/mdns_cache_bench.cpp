// The mDNS browser feeds every datagram of the link into one cache under its mutex, so one
// datagram's work must stay bounded however many came before: sixty instances on one SRV target,
// then datagrams full of new addresses for that target (a flood a single host can send).
// Printed: the mean time of a flood datagram, the time of an ordinary datagram (one printer's
// PTR, SRV, TXT and addresses into a fresh cache) in the same run, and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "print_core/discovery/dns_message.hpp"
#include "print_core/discovery/mdns_cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace dns = tolv::dns;

constexpr std::size_t kInstances = 60;
constexpr std::size_t kAddressesPerDatagram = 300;  // about 8.4 KB, under the 9000-byte cap

dns::Name name(const std::string& text) { return *dns::name_from_text(text); }

dns::Message parsed(const std::vector<dns::Record>& answers) {
  return *dns::parse_message(dns::build_response(answers, {}));
}

dns::Message instances_message() {
  std::vector<dns::Record> records;
  for (std::size_t i = 0; i < kInstances; ++i) {
    dns::Record srv{name("Printer " + std::to_string(i) + "._ipp._tcp.local"), dns::kTypeSrv};
    srv.ttl = 120;
    srv.srv = dns::Srv{0, 0, 631, name("shared.local")};
    dns::Record txt{srv.name, dns::kTypeTxt};
    txt.ttl = 4500;
    txt.txt = {"txtvers=1", "rp=ipp/print", "ty=Lab Printer " + std::to_string(i)};
    records.push_back(std::move(srv));
    records.push_back(std::move(txt));
  }
  return parsed(records);
}

dns::Message flood_message(std::size_t index) {
  std::vector<dns::Record> records;
  for (std::size_t k = 0; k < kAddressesPerDatagram; ++k) {
    dns::Record a{name("shared.local"), dns::kTypeA};
    a.ttl = 120;
    const std::size_t n = index * kAddressesPerDatagram + k;
    a.a = std::array<std::uint8_t, 4>{10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                      static_cast<std::uint8_t>(n)};
    records.push_back(std::move(a));
  }
  return parsed(records);
}

dns::Message ordinary_message() {
  dns::Record ptr{name("_ipp._tcp.local"), dns::kTypePtr};
  ptr.ttl = 4500;
  ptr.ptr = name("Office Printer._ipp._tcp.local");
  dns::Record srv{ptr.ptr, dns::kTypeSrv};
  srv.ttl = 120;
  srv.srv = dns::Srv{0, 0, 631, name("office.local")};
  dns::Record txt{ptr.ptr, dns::kTypeTxt};
  txt.ttl = 4500;
  txt.txt = {"txtvers=1", "rp=ipp/print", "ty=Office Printer"};
  dns::Record a{name("office.local"), dns::kTypeA};
  a.ttl = 120;
  a.a = std::array<std::uint8_t, 4>{10, 0, 0, 20};
  dns::Record aaaa{name("office.local"), dns::kTypeAaaa};
  aaaa.ttl = 120;
  aaaa.aaaa = std::array<std::uint8_t, 16>{0xfd, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
  return parsed({ptr, srv, txt, a, aaaa});
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_MdnsCacheSharedTargetFlood(benchmark::State& state) {
  const auto datagrams = static_cast<std::size_t>(state.range(0));
  const dns::Message instances = instances_message();
  std::vector<dns::Message> flood;
  for (std::size_t i = 0; i < datagrams; ++i) flood.push_back(flood_message(i));
  const dns::Message ordinary = ordinary_message();
  double flood_seconds = 0;
  double ordinary_seconds = 0;
  for (auto _ : state) {
    tolv::MdnsCache fresh;
    fresh.browse("_ipp._tcp.local.");
    const auto ordinary_start = Clock::now();
    benchmark::DoNotOptimize(fresh.feed(ordinary));
    ordinary_seconds += seconds_since(ordinary_start);

    tolv::MdnsCache cache;
    cache.browse("_ipp._tcp.local.");
    (void)cache.feed(instances);
    const auto start = Clock::now();
    for (const auto& message : flood) benchmark::DoNotOptimize(cache.feed(message));
    const double seconds = seconds_since(start);
    flood_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double per_datagram_us = flood_seconds * 1e6 / iterations / static_cast<double>(datagrams);
  const double ordinary_us = ordinary_seconds * 1e6 / iterations;
  state.counters["flood_us_per_datagram"] = per_datagram_us;
  state.counters["ordinary_us_per_datagram"] = ordinary_us;
  state.counters["ratio"] = per_datagram_us / ordinary_us;
}
BENCHMARK(BM_MdnsCacheSharedTargetFlood)
    ->Arg(40)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
