// Capability documents come from whatever answers on the network, and the reader runs on a
// runtime thread that no time-out interrupts: a hostile document under the 4 MiB cap must still
// be read in time linear in its size, deep nesting included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "print_core/escl/scanner_capabilities.hpp"

namespace {

// `depth` open elements, then `tags` duplex-input elements that ask whether a feeder is open.
std::vector<std::uint8_t> deep_document(std::size_t depth, std::size_t tags) {
  std::string doc = "<scan:ScannerCapabilities>";
  for (std::size_t i = 0; i < depth; ++i) doc += "<x>";
  for (std::size_t i = 0; i < tags; ++i) doc += "<DuplexInputCaps/>";
  for (std::size_t i = 0; i < depth; ++i) doc += "</x>";
  doc += "<scan:MakeAndModel>M</scan:MakeAndModel></scan:ScannerCapabilities>";
  return {doc.begin(), doc.end()};
}

void BM_ParseCapabilitiesDeeplyNested(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto doc = deep_document(size, size / 2);
  for (auto _ : state) benchmark::DoNotOptimize(tolv::parse_scanner_capabilities(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseCapabilitiesDeeplyNested)->Arg(10000)->Arg(100000)->Arg(300000);

}  // namespace

BENCHMARK_MAIN();
