// Redaction runs on every attempt detail and receipt summary, and URI keys are computed inside
// the comparison of route sorting, so both must stay cheap on typical texts.
#include <benchmark/benchmark.h>

#include <string>

#include "print_core/sanitize/redact.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace {

void BM_RedactSecretsAttemptDetail(benchmark::State& state) {
  const std::string detail =
      "IPP Print-Job failed: HTTP 401 Unauthorized from ipps://bob:pw@10.0.0.7:631/ipp/print "
      "(Authorization: Basic Ym9iOnB3; cookie: sid=abc123; session=xyz) retry with job-password=1234 "
      "after the printer finished warming up and the queue Office was resumed by the administrator";
  for (auto _ : state) benchmark::DoNotOptimize(tolv::redact_secrets(detail, 300));
}
BENCHMARK(BM_RedactSecretsAttemptDetail);

void BM_NormalizeDeviceUri(benchmark::State& state) {
  const std::string uri = "IPPS://Office-Printer.Local.:631/ipp/print/%7Efaxout/";
  for (auto _ : state) benchmark::DoNotOptimize(tolv::normalize_device_uri(uri));
}
BENCHMARK(BM_NormalizeDeviceUri);

}  // namespace

BENCHMARK_MAIN();
