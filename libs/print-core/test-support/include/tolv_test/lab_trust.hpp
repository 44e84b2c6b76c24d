// One trust store per test process, in a folder of its own and registered as the application
// does at start-up, for every TLS client the test process starts.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/lab.hpp"

namespace tolv_test {

inline tolv::TofuStore& lab_trust_store() {
  static TempDir dir("lab-trust");
  static tolv::TofuStore store = [] {
    auto made = tolv::tofu_store_new(dir.path());
    if (!made) throw std::runtime_error("trust store: " + made.error().text);
    tolv::register_tofu_store(*made);
    return *made;
  }();
  return store;
}

// The process's store without pins, for a test that starts as a fresh installation does. A
// store of the test's own would not do: the first registration holds for the process, so a
// second test in the same process would pin into the first one's folder.
inline tolv::TofuStore& empty_lab_trust_store() {
  tolv::TofuStore& store = lab_trust_store();
  std::filesystem::remove(store.path());
  return store;
}

}  // namespace tolv_test
