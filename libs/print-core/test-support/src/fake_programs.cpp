/*
 * Puts a folder of shell scripts at the front of PATH, or makes it the whole PATH, so that
 * programs looked up by name resolve to fakes. PATH belongs to the process and is restored on
 * destruction, so nested objects must end in reverse order.
 */
#include "tolv_test/fake_programs.hpp"

#include <cstdlib>
#include <fstream>

namespace tolv_test {

FakePrograms::FakePrograms(bool alone) {
  if (const char* path = std::getenv("PATH")) {
    had_path_ = true;
    saved_path_ = path;
  }
  std::string path = folder_.path().string();
  if (!alone && had_path_) {
    path += ":" + saved_path_;
  }
  ::setenv("PATH", path.c_str(), 1);
}

FakePrograms::~FakePrograms() {
  if (had_path_) {
    ::setenv("PATH", saved_path_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

std::filesystem::path FakePrograms::add(const std::string& name, const std::string& body) {
  const std::filesystem::path script = folder_.path() / name;
  // The script sets its own PATH, so it finds real tools even when the fakes stand alone.
  std::ofstream(script) << "#!/bin/sh\nPATH=/usr/local/bin:/usr/bin:/bin\nFAKE_DIR='"
                        << folder_.path().string() << "'\n"
                        << body << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  return script;
}

}  // namespace tolv_test
