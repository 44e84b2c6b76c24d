// Stand-in programs for tests of code that runs local tools by name: small shell scripts in a
// folder of their own that is put first on PATH for the life of the object.
#pragma once

#include <filesystem>
#include <string>

#include "tolv_test/lab.hpp"

namespace tolv_test {

class FakePrograms {
 public:
  // `alone`: PATH holds only the fake folder, so every other program counts as missing (the
  // scripts themselves still find the system's tools).
  explicit FakePrograms(bool alone = false);
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // Writes an executable "/bin/sh" script named `name` with `body`, and returns its path.
  std::filesystem::path add(const std::string& name, const std::string& body);
  const std::filesystem::path& dir() const { return folder_.path(); }

  // Where a script may leave records for the test ("$FAKE_DIR/name" inside the scripts).
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

 private:
  TempDir folder_{"tolv-fake-programs"};
  std::string saved_path_;
  bool had_path_ = false;
};

}  // namespace tolv_test
