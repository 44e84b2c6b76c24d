/*
 * Exchanges a real folder and a symlink under one path from a background thread, so that code
 * using the path meets either one. Stopping joins the thread before the folder is put back.
 */
#include "tolv_test/folder_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

namespace tolv_test {

namespace fs = std::filesystem;

FolderSwapper::FolderSwapper(const fs::path& name, const fs::path& target)
    : name_(name), link_(name.string() + "-link") {
  fs::create_directories(name_);
  fs::create_directory_symlink(target, link_);
  thread_ = std::thread([this] {
    while (running_.load(std::memory_order_relaxed)) {
      // The exchange is atomic, so the path never goes missing between swaps.
      if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      std::this_thread::yield();
    }
  });
}

long FolderSwapper::stop() {
  if (thread_.joinable()) {
    running_ = false;
    thread_.join();
    // After an odd number of swaps the link holds the name; this last exchange is not counted.
    if (fs::is_symlink(name_)) ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
  }
  return swaps_.load();
}

std::set<std::string> entry_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace tolv_test
