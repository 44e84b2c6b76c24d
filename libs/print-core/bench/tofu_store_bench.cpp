// The trust store answers every TLS handshake: while the file is unchanged a check must cost a
// metadata query and a map lookup, not a read and parse of the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "print_core/tofu/trust_store.hpp"

namespace {

std::string fingerprint(int n) {
  char first[3];
  std::snprintf(first, sizeof first, "%02X", n & 0xFF);
  std::string text = first;
  for (int i = 1; i < 32; ++i) {
    text += ":5A";
  }
  return text;
}

void BM_CheckPinCachedIn512PinStore(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("tofu-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  tolv::PinMap pins;
  for (int i = 0; i < 512; ++i) {
    const std::string authority = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":631";
    pins[authority] = tolv::TofuPin{authority, fingerprint(i), "t", "t", true};
  }
  const auto store = *tolv::tofu_store_new(dir);
  std::filesystem::create_directories(dir);
  {
    std::FILE* file = std::fopen((dir / "known_devices.json").c_str(), "w");
    const auto text = *tolv::pin_map_to_pretty_json(pins);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  (void)store.check_pin("10.0.1.7:631", fingerprint(263));  // fills the cache
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.check_pin("10.0.1.7:631", fingerprint(263)));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckPinCachedIn512PinStore);

}  // namespace

BENCHMARK_MAIN();
