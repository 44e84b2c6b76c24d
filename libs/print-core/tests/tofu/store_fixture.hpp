// Helpers shared by the trust store and verifier tests: a store in a fresh folder and
// fingerprints that differ by a number.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {

// 32 upper-case pairs; the first pair carries `n`.
inline std::string fingerprint_of(int n) {
  char first[3];
  std::snprintf(first, sizeof first, "%02X", n & 0xFF);
  std::string text = first;
  for (int i = 1; i < 32; ++i) {
    text += ":5A";
  }
  return text;
}

class StoreTest : public ::testing::Test {
 protected:
  TofuStore make_store() const { return *tofu_store_new(dir_.path() / "data"); }
  std::string store_text() const { return tolv_test::read_file(dir_.path() / "data" / "known_devices.json"); }
  void write_store_text(const std::string& text) const { dir_.write("data/known_devices.json", text); }

  tolv_test::TempDir dir_{"tofu-store"};
};

}  // namespace tolv
