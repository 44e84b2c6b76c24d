/*
 * Checks the handling of private temporary files: creating a folder only its owner can enter,
 * reading a file back only if it lies inside a given folder and within a size cap, and removing
 * files and folders when a guard goes out of scope. The read tests share a fixture whose tree
 * mixes ordinary files with links, a FIFO and neighbours outside the folder. Refused reads come
 * back as nullopt, which stays distinct from the empty string of an empty file.
 */
#include "print_desktop/files/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "print_desktop/files/temp_guards.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, EachCallMakesANewPrivateFolder) {
  const auto a = make_private_temp_dir("marlowtide-raster");
  const auto b = make_private_temp_dir("marlowtide-raster");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // From here on the guards remove both folders, even if a later ASSERT leaves the test early.
  TempDirGuard guard_a(*a);
  TempDirGuard guard_b(*b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
  // The prefix and its dash take 18 characters, which leaves 36 for the part that differs between
  // calls.
  EXPECT_EQ(a->filename().string().size(), 54u);
  EXPECT_EQ(a->filename().string().rfind("marlowtide-raster-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(a->c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(PrivateTempDir, MissingTemporaryFolderIsAnError) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. It is put back
  // before the check, so later tests in this process get their usual temporary folder.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/tolv-tmp", 1);
  const auto made = make_private_temp_dir("x");
  old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_FALSE(made.has_value());
}

class CappedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "out" / "sub");
    fs::create_directories(dir.path() / "outside");
    dir.write("out/page.raw", "12345");
    dir.write("out/empty.raw", "");
    dir.write("out/sub/deep.raw", "deep");
    dir.write("outside/secret", "secret");
    // "outs" begins with the same text as "out", which would fool a containment check that
    // compares plain strings.
    dir.write("outs/neighbour", "n");
    fs::create_symlink(dir.path() / "out" / "page.raw", dir.path() / "out" / "link.raw");
    fs::create_symlink(dir.path() / "outside", dir.path() / "out" / "linked-folder");
    ::mkfifo((dir.path() / "out" / "fifo").c_str(), 0600);
  }
  fs::path out() const { return dir.path() / "out"; }
  tolv_test::TempDir dir;
};

TEST_F(CappedRead, ReadsOnlyRegularFilesInsideTheFolderWithinTheCap) {
  struct Case {
    const char* what;
    fs::path folder;
    fs::path file;
    std::uint64_t cap;
    std::optional<std::string> expected;
  };
  // The cap is inclusive: the 5 bytes of page.raw pass at 5 and fail at 4. UINT64_MAX guards
  // against arithmetic such as cap + 1, which would wrap to 0. Where the cap is 100, it exceeds
  // every file in the fixture, so those refusals cannot come from size.
  const Case cases[] = {
      {"file of exactly cap bytes", out(), out() / "page.raw", 5, "12345"},
      {"one byte over the cap", out(), out() / "page.raw", 4, std::nullopt},
      {"cap 0 and empty file", out(), out() / "empty.raw", 0, ""},
      {"cap 0 and non-empty file", out(), out() / "page.raw", 0, std::nullopt},
      {"largest cap", out(), out() / "page.raw", UINT64_MAX, "12345"},
      {"file in a subfolder", out(), out() / "sub" / "deep.raw", 100, "deep"},
      {"link to a file inside", out(), out() / "link.raw", 100, std::nullopt},
      {"through a linked folder", out(), out() / "linked-folder" / "secret", 100, std::nullopt},
      {"dot-dot out of the folder", out(), out() / ".." / "outside" / "secret", 100, std::nullopt},
      {"sibling sharing a prefix", out(), dir.path() / "outs" / "neighbour", 100, std::nullopt},
      {"a folder inside", out(), out() / "sub", 100, std::nullopt},
      {"the folder itself", out(), out(), 100, std::nullopt},
      {"missing file", out(), out() / "nope", 100, std::nullopt},
      {"missing folder", dir.path() / "nope", out() / "page.raw", 100, std::nullopt},
      {"a FIFO does not block and is refused", out(), out() / "fifo", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_file_in_dir_capped(c.folder, c.file, c.cap), c.expected) << c.what;
  }
}

// The folder goes through a link and the file does not, so the two match only once the folder is
// resolved. Links below the folder are still refused.
TEST_F(CappedRead, FolderGivenThroughALinkStillMatches) {
  fs::create_symlink(out(), dir.path() / "out-link");
  EXPECT_EQ(read_file_in_dir_capped(dir.path() / "out-link", out() / "page.raw", 10), "12345");
}

TEST(TempGuards, RemoveWhatTheyOwnAndIgnoreWhatIsGone) {
  tolv_test::TempDir dir;
  const auto file = dir.write("staged.pdf", "x");
  const auto tree = dir.path() / "tree";
  // The nested file makes the guard remove a tree that is not empty.
  dir.write("tree/a/b", "y");
  { TempFileGuard guard(file); }
  { TempDirGuard guard(tree); }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(tree));
  { TempFileGuard gone(file); }
  { TempDirGuard gone(tree); }
}

}  // namespace
}  // namespace tolv
