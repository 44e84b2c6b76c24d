// One trust store per test process, in a folder of its own and registered as the application
// does at start-up, for every TLS client the test process starts.
#pragma once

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

}  // namespace tolv_test
