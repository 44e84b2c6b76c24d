/*
 * Exercises atomic file replacement, file locks and random identifiers against the real file
 * system and real processes. Each file test gets its own randomly named folder, which is removed
 * afterwards, so runs do not meet each other's files. The lock tests hold a lock in the parent
 * while a forked child tries to take it and reports the outcome through its exit code.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "print_core/util/files.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolv-files-" + new_uuid_v4());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicReplaceLeavesOnlyTheTarget) {
  const auto target = dir_ / "store.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  ASSERT_TRUE(write_file_atomically(target, "second"));
  EXPECT_EQ(read(target), "second");
  // A temporary file left beside the target would raise the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AtomicReplaceFailsCleanlyInMissingFolder) {
  const auto result = write_file_atomically(dir_ / "missing" / "x.json", "data");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
}

TEST_F(FilesTest, ExclusiveLockExcludesOtherProcesses) {
  const auto path = dir_ / "store.lock";
  auto lock = FileLock::acquire(path, LockMode::Exclusive);
  ASSERT_TRUE(lock);
  const pid_t child = fork();
  if (child == 0) {
    // The child must open the file anew: flock belongs to the open file description, and a
    // descriptor inherited through fork would share the parent's lock.
    const int fd = ::open(path.c_str(), O_RDWR);
    // Without LOCK_NB the child would wait for the lock while the parent, which holds it, waits
    // for the child.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    // _exit ends the child at once, so it neither runs the rest of the test and TearDown nor
    // flushes copied output buffers a second time.
    _exit(busy ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FilesTest, LockSurvivesClosingAnotherDescriptorOfTheSameFile) {
  const auto path = dir_ / "store.lock";
  auto lock = FileLock::acquire(path, LockMode::Exclusive);
  ASSERT_TRUE(lock);
  { std::ifstream other(path); }  // with fcntl locks this close would drop the lock
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    _exit(::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Uuid, VersionFourAndUnique) {
  // The fixed 4 is the version digit, and [89ab] is a digit whose top two bits are the variant 10.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tolv
