// The device-reply readers at the byte caps of their callers: eSCL documents (4 MiB), IPP replies
// (4 MiB), WS-Transfer metadata (256 KiB) and ProbeMatch datagrams (16 KiB). They run on runtime
// threads after the read's time-out has passed, so a hostile reply must cost no more per byte
// than an ordinary one of the same size, and the cost per byte must not grow with the size.
//
// Each iteration reads four documents of one reader: an ordinary one (a real device's reply
// with its repeated part repeated up to the size) and an adversarial one, each at the cap and at
// a sixteenth of it. Printed per reader:
//   ordinary_ns_per_byte, adversarial_ns_per_byte  at the cap
//   adversarial_to_ordinary  the ratio of the two per byte
//   growth                   adversarial per byte at the cap over per byte at a sixteenth of it
//                            (1 is linear; a reader quadratic in the size shows about 16)
//   ordinary_peak_to_size, adversarial_peak_to_size, adversarial_small_peak_to_size
//                            the most heap a read holds at once over the document's size: what
//                            one device's reply costs while discovery talks to many at once
//                            (for IPP also reader_*: the reply reader without the capabilities,
//                            and on a flood of attributes as many as the reader takes)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "print_core/escl/scanner_capabilities.hpp"
#include "print_core/escl/scanner_status.hpp"
#include "print_core/ipp_client/ipp_reply.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/wsd/wsd_messages.hpp"

namespace {

// The heap this process holds now and the most it held since the last reset, counted by the
// replaced operators below (the readers run on this thread only).
struct HeapCount {
  std::size_t live = 0;
  std::size_t peak = 0;
};
HeapCount g_heap;

void count_allocation(void* p) {
  if (p == nullptr) return;
  g_heap.live += malloc_usable_size(p);
  if (g_heap.live > g_heap.peak) g_heap.peak = g_heap.live;
}

void count_release(void* p) {
  if (p != nullptr) g_heap.live -= malloc_usable_size(p);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count_allocation(p);
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
  count_release(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEsclCapBytes = 4 * 1024 * 1024;
constexpr std::size_t kIppCapBytes = 4 * 1024 * 1024;
constexpr std::size_t kWsdMetadataCapBytes = 256 * 1024;
constexpr std::size_t kProbeMatchCapBytes = 16 * 1024;
constexpr std::size_t kSmallerBy = 16;

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(TOLV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing test data %s\n", name.c_str());
    std::abort();
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `doc` with the first element that starts with `open` and ends with `close` repeated until the
// document holds about `size` bytes.
std::string repeat_block(const std::string& doc, const std::string& open, const std::string& close,
                         std::size_t size) {
  const std::size_t begin = doc.find(open);
  const std::size_t end = doc.find(close, begin);
  if (begin == std::string::npos || end == std::string::npos) {
    std::fprintf(stderr, "no %s block to repeat\n", open.c_str());
    std::abort();
  }
  const std::string block = doc.substr(begin, end + close.size() - begin);
  std::string out = doc.substr(0, begin);
  while (out.size() + block.size() + (doc.size() - begin) <= size) out += block;
  out += doc.substr(begin);
  return out;
}

// `head`, then '&' up to about `size` bytes, then `tail`: every '&' asks whether a reference
// follows.
std::string ampersand_flood(const std::string& head, const std::string& tail, std::size_t size) {
  std::string out = head;
  out.append(size - head.size() - tail.size(), '&');
  out += tail;
  return out;
}

// An IPP reply: the printer group of a real reply repeated up to `size` bytes.
std::string ordinary_ipp(std::size_t size) {
  const std::string gpa = data_file("ipp_client/xerox-b235-gpa.bin");
  // The printer attributes group (tag 4) up to the end-of-attributes tag (3) at the end.
  const std::size_t printer = gpa.find('\x04', 8);
  const std::size_t end = gpa.rfind('\x03');
  const std::string attributes = gpa.substr(printer + 1, end - printer - 1);
  std::string out = gpa.substr(0, printer + 1);
  while (out.size() + attributes.size() + 1 <= size) out += attributes;
  out += '\x03';
  return out;
}

// An IPP reply of one keyword attribute followed by empty additional values (five bytes each):
// the most values a reply of this size can carry.
std::string adversarial_ipp(std::size_t size) {
  std::string out("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
  const std::string name = "media-supported";
  out += '\x44';
  out += '\x00';
  out += static_cast<char>(name.size());
  out += name;
  out += std::string("\x00\x01" "a", 3);
  while (out.size() + 5 + 1 <= size) out += std::string("\x44\x00\x00\x00\x00", 5);
  out += '\x03';
  return out;
}

// An IPP reply of attributes with a one-letter name and an empty value (six bytes each): the
// most attribute records a reply of this size can carry, up to the reader's limit on them.
std::string attribute_flood_ipp(std::size_t size) {
  std::string out("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
  std::size_t attributes = 0;
  while (out.size() + 6 + 1 <= size && attributes++ < tolv::kMostIppAttributesPerReply)
    out += std::string("\x44\x00\x01k\x00\x00", 6);
  out += '\x03';
  return out;
}

struct Documents {
  std::string ordinary_small, ordinary_cap, adversarial_small, adversarial_cap;
};

double seconds_to_read(const std::function<void(std::span<const std::uint8_t>)>& read, const std::string& doc) {
  const auto start = Clock::now();
  read(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The most heap one read of `doc` holds at once, over the size of `doc`.
double peak_to_size(const std::function<void(std::span<const std::uint8_t>)>& read, const std::string& doc) {
  const std::size_t before = g_heap.live;
  g_heap.peak = before;
  read(std::span(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()));
  return static_cast<double>(g_heap.peak - before) / static_cast<double>(doc.size());
}

void run_reader(benchmark::State& state, const Documents& docs,
                const std::function<void(std::span<const std::uint8_t>)>& read) {
  double ordinary = 0;
  double adversarial = 0;
  double adversarial_small = 0;
  for (auto _ : state) {
    const double o_small = seconds_to_read(read, docs.ordinary_small);
    const double o = seconds_to_read(read, docs.ordinary_cap);
    const double a_small = seconds_to_read(read, docs.adversarial_small);
    const double a = seconds_to_read(read, docs.adversarial_cap);
    ordinary += o;
    adversarial += a;
    adversarial_small += a_small;
    state.SetIterationTime(o_small + o + a_small + a);
  }
  const auto per_byte_ns = [&](double seconds, const std::string& doc) {
    return seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(doc.size());
  };
  const double ordinary_ns = per_byte_ns(ordinary, docs.ordinary_cap);
  const double adversarial_ns = per_byte_ns(adversarial, docs.adversarial_cap);
  const double adversarial_small_ns = per_byte_ns(adversarial_small, docs.adversarial_small);
  state.counters["cap_bytes"] = static_cast<double>(docs.adversarial_cap.size());
  state.counters["ordinary_ns_per_byte"] = ordinary_ns;
  state.counters["adversarial_ns_per_byte"] = adversarial_ns;
  state.counters["adversarial_to_ordinary"] = adversarial_ns / ordinary_ns;
  state.counters["growth"] = adversarial_ns / adversarial_small_ns;
  state.counters["ordinary_peak_to_size"] = peak_to_size(read, docs.ordinary_cap);
  state.counters["adversarial_peak_to_size"] = peak_to_size(read, docs.adversarial_cap);
  state.counters["adversarial_small_peak_to_size"] = peak_to_size(read, docs.adversarial_small);
}

template <class MakeOrdinary, class MakeAdversarial>
Documents documents(std::size_t cap, MakeOrdinary ordinary, MakeAdversarial adversarial) {
  return {ordinary(cap / kSmallerBy), ordinary(cap), adversarial(cap / kSmallerBy), adversarial(cap)};
}

void BM_EsclScannerStatusAtCap(benchmark::State& state) {
  const std::string status = data_file("escl/hp-laserjet-mfp-m426fdn-status.xml");
  static const Documents docs = documents(
      kEsclCapBytes,
      [&](std::size_t size) { return repeat_block(status, "<scan:JobInfo>", "</scan:JobInfo>", size); },
      [](std::size_t size) {
        return ampersand_flood("<scan:ScannerStatus><pwg:State>", "</pwg:State></scan:ScannerStatus>", size);
      });
  run_reader(state, docs, [](std::span<const std::uint8_t> doc) {
    benchmark::DoNotOptimize(tolv::parse_scanner_status(doc));
  });
}

void BM_EsclScannerCapabilitiesAtCap(benchmark::State& state) {
  const std::string caps = data_file("escl/hp-scanjet-pro-4500-fn1-caps.xml");
  static const Documents docs = documents(
      kEsclCapBytes,
      [&](std::size_t size) {
        return repeat_block(caps, "<scan:DiscreteResolution>", "</scan:DiscreteResolution>", size);
      },
      [](std::size_t size) {
        return ampersand_flood("<scan:ScannerCapabilities><pwg:MakeAndModel>",
                               "</pwg:MakeAndModel></scan:ScannerCapabilities>", size);
      });
  run_reader(state, docs, [](std::span<const std::uint8_t> doc) {
    benchmark::DoNotOptimize(tolv::parse_scanner_capabilities(doc));
  });
}

void BM_IppPrinterAttributesAtCap(benchmark::State& state) {
  static const Documents docs = documents(kIppCapBytes, ordinary_ipp, adversarial_ipp);
  const auto read_reply = [](std::span<const std::uint8_t> doc) {
    return tolv::read_ipp_reply(std::string_view(reinterpret_cast<const char*>(doc.data()), doc.size()));
  };
  run_reader(state, docs, [&](std::span<const std::uint8_t> doc) {
    auto reply = read_reply(doc);
    if (reply) benchmark::DoNotOptimize(tolv::parse_printer_attributes("ipp://printer.test/ipp/print", *reply));
  });
  // The reply reader alone (the counters above include the capabilities made from the reply).
  const auto reader_only = [&](std::span<const std::uint8_t> doc) { benchmark::DoNotOptimize(read_reply(doc)); };
  state.counters["reader_ordinary_peak_to_size"] = peak_to_size(reader_only, docs.ordinary_cap);
  state.counters["reader_adversarial_peak_to_size"] = peak_to_size(reader_only, docs.adversarial_cap);
  state.counters["reader_adversarial_small_peak_to_size"] = peak_to_size(reader_only, docs.adversarial_small);
  static const std::string flood = attribute_flood_ipp(kIppCapBytes);
  state.counters["reader_attribute_flood_peak_to_size"] = peak_to_size(reader_only, flood);
}

void BM_WsdMetadataAtCap(benchmark::State& state) {
  const std::string metadata = data_file("wsd/kyocera-ecosys-m2040dn-getresponse-metadata.xml");
  static const Documents docs = documents(
      kWsdMetadataCapBytes,
      [&](std::size_t size) { return repeat_block(metadata, "<devprof:Hosted>", "</devprof:Hosted>", size); },
      [](std::size_t size) {
        return ampersand_flood("<Envelope><FriendlyName>", "</FriendlyName></Envelope>", size);
      });
  run_reader(state, docs, [](std::span<const std::uint8_t> doc) {
    benchmark::DoNotOptimize(tolv::parse_wsd_metadata(doc));
  });
}

void BM_WsdProbeMatchAtCap(benchmark::State& state) {
  const std::string matches = data_file("wsd/kyocera-ecosys-m2040dn-probematches.xml");
  static const Documents docs = documents(
      kProbeMatchCapBytes,
      [&](std::size_t size) {
        return repeat_block(matches, "<discovery:ProbeMatch>", "</discovery:ProbeMatch>", size);
      },
      [](std::size_t size) {
        return ampersand_flood("<Envelope><ProbeMatch><Types>", "</Types></ProbeMatch></Envelope>", size);
      });
  run_reader(state, docs, [](std::span<const std::uint8_t> doc) {
    benchmark::DoNotOptimize(tolv::parse_probe_matches(doc));
  });
}

BENCHMARK(BM_EsclScannerStatusAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EsclScannerCapabilitiesAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IppPrinterAttributesAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_WsdMetadataAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_WsdProbeMatchAtCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
