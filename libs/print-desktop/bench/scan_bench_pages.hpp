// Shared by the scan-saving benchmarks: A4 pages drawn like a 300 dpi scan, kept on disk so the
// parent that forks both sides stays small, and a child-process run that measures one side.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "print_core/document/image_encode.hpp"

namespace scan_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDpi = 300;
constexpr std::uint32_t kWidth = 2480;  // A4 at 300 dpi
constexpr std::uint32_t kHeight = 3508;

// A scanned text page: off-white paper with grain, a grey photo block and lines of dark strokes.
inline std::string scanned_page(int number) {
  tolv::RgbImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 random(static_cast<unsigned>(number));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>(236 + random() % 8);
      const bool photo = y > 300 && y < 1100 && x > 200 && x < kWidth - 200;
      const bool text =
          y > 1300 && (y / 40) % 2 == 0 && x > 200 && x < kWidth - 200 && (x / 23 + y / 40) % 5 != 0;
      if (photo) v = static_cast<std::uint8_t>((x / 9 + y / 7 + random() % 16) & 0xFF);
      if (text) v = static_cast<std::uint8_t>(30 + random() % 30);
      std::uint8_t* px = image.pixels.data() + (std::size_t{y} * kWidth + x) * 3;
      px[0] = v;
      px[1] = v;
      px[2] = static_cast<std::uint8_t>(v > 10 ? v - 6 : v);
    }
  }
  auto jpeg = tolv::encode_jpeg(image, 88);
  return std::string(jpeg->begin(), jpeg->end());
}

// The whole file in one read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Corpus {
  fs::path dir;
  std::vector<std::string> files;
};

// The scratch folder of one benchmark run, named after `name`.
inline fs::path corpus_dir(const std::string& name) {
  return fs::temp_directory_path() / ("tolv-" + name + "-bench-" + std::to_string(getpid()));
}

// `pages` files drawn from `distinct` different pages, in a folder named after `name`.
inline Corpus make_corpus(const std::string& name, int pages, int distinct) {
  Corpus made;
  made.dir = corpus_dir(name);
  fs::create_directories(made.dir / "pages");
  std::vector<std::string> drawn;
  for (int i = 0; i < distinct; ++i) drawn.push_back(scanned_page(i));
  for (int i = 0; i < pages; ++i) {
    const fs::path file = made.dir / "pages" / ("page-" + std::to_string(1000 + i) + ".jpg");
    std::ofstream(file, std::ios::binary) << drawn[static_cast<std::size_t>(i % distinct)];
    made.files.push_back(file.string());
  }
  return made;
}

struct ChildRun {
  double seconds = 0;
  double peak_mib = 0;
  double reported_seconds = 0;
  bool ok = false;
};

// Runs `work` (bool(double& reported_seconds)) in a child: its wall time, its peak resident set,
// and the part of its time it reports through a pipe.
template <class F>
ChildRun in_child(F work) {
  int split[2];
  if (pipe(split) != 0) return {};
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(split[0]);
    double reported = 0;
    const bool ok = work(reported);
    (void)!write(split[1], &reported, sizeof reported);
    _exit(ok ? 0 : 1);
  }
  close(split[1]);
  ChildRun run;
  if (read(split[0], &run.reported_seconds, sizeof run.reported_seconds) != sizeof run.reported_seconds) {
    run.reported_seconds = 0;
  }
  close(split[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs a program (argv[0] found on PATH) in a child, measured as in_child.
inline ChildRun program_in_child(std::vector<std::string> argv) {
  return in_child([&](double&) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return false;
  });
}

// A benchmark program's main: runs the benchmarks, then removes the corpus made under `name`.
inline int run_benchmarks(int argc, char** argv, const std::string& name) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(corpus_dir(name), ignored);
  return 0;
}

}  // namespace scan_bench
