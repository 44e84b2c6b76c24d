// A local attacker for the file-write races: a thread that keeps exchanging a real folder with a
// symbolic link to another folder (renameat2 RENAME_EXCHANGE, so one of the two is always at
// the name), until it is stopped.
#pragma once

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace tolv_test {

class FolderSwapper {
 public:
  // Makes `name` a folder and `name` + "-link" a link to `target`, then starts exchanging them.
  FolderSwapper(const std::filesystem::path& name, const std::filesystem::path& target);
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  ~FolderSwapper() { stop(); }

  // Ends the swapping and puts the real folder back at `name`. Returns the number of swaps.
  long stop();

 private:
  std::filesystem::path name_;
  std::filesystem::path link_;
  std::atomic<bool> running_{true};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

// The names in a folder (not recursive).
std::set<std::string> entry_names(const std::filesystem::path& folder);

}  // namespace tolv_test
