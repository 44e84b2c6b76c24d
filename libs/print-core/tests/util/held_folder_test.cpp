// The held folder: reached without following a link anywhere on the way, and every file
// operation relative to it, so a name swapped afterwards changes nothing.
#include "print_core/util/held_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tolv_test/folder_swap.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HeldFolderTest : public ::testing::Test {
 protected:
  // Must stay the first member: real_ and data_ are initialised from it, and members are
  // initialised in the order of declaration.
  tolv_test::TempDir dir_{"tolv-held"};
  fs::path real_ = dir_.path() / "real";
  fs::path data_ = dir_.path() / "data";
  void SetUp() override {
    fs::create_directories(real_ / "sub");
    fs::create_directories(data_);
    std::ofstream(data_ / "known_devices.json") << "pins";
    // "link" leads to real, so link/sub and real/sub name the same folder and differ only in the
    // way there.
    fs::create_directory_symlink(real_, dir_.path() / "link");
  }
};

// A trailing slash is accepted, but a relative path and one with ".." are refused, even where ".."
// would lead back to an existing folder.
TEST_F(HeldFolderTest, RefusesALinkAtAnyComponent) {
  struct Case {
    fs::path path;
    bool opens;
  };
  const Case cases[] = {
      {real_ / "sub", true},
      {real_ / "sub" / "", true},
      {dir_.path() / "link", false},                  // the folder itself
      {dir_.path() / "link" / "sub", false},          // an ancestor
      {dir_.path() / "link" / "sub" / "new", false},  // an ancestor above a missing part
      {real_ / "missing", false},
      {fs::path("relative/path"), false},
      {real_ / ".." / "real", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeldFolder::open(c.path).has_value(), c.opens) << c.path;
  }
  EXPECT_FALSE(HeldFolder::open_creating(dir_.path() / "link" / "new").has_value());
  // link/new would be real/new, so this shows that the refusal came before anything was created
  // behind the link.
  EXPECT_FALSE(fs::exists(real_ / "new"));
  auto made = HeldFolder::open_creating(real_ / "new" / "deeper");
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_TRUE(fs::is_directory(real_ / "new" / "deeper"));
  EXPECT_EQ(made->path_of("a.pdf"), real_ / "new" / "deeper" / "a.pdf");
}

TEST_F(HeldFolderTest, FileOperationsStayInTheHeldFolder) {
  auto held = HeldFolder::open(real_);
  ASSERT_TRUE(held.has_value()) << held.error().text;
  auto file = held->create_file("a.tmp", 0600);
  ASSERT_TRUE(file.has_value()) << file.error().text;
  EXPECT_EQ(write_all_to_fd(file->get(), "bytes"), 0);
  EXPECT_EQ(file->close(), 0);
  EXPECT_FALSE(held->create_file("a.tmp", 0600).has_value());  // never an existing name
  EXPECT_EQ(held->link("a.tmp", "b.pdf"), 0);
  // link does not replace an existing name, and the errno value comes back as the result.
  EXPECT_EQ(held->link("a.tmp", "b.pdf"), EEXIST);
  EXPECT_EQ(held->rename("a.tmp", "c.pdf"), 0);
  struct stat st {};
  EXPECT_EQ(held->entry("c.pdf", st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(held->entry("a.tmp", st), ENOENT);
  held->remove("b.pdf");
  // Names must be a single plain component; anything that could step out of the folder or name the
  // folder itself gives EINVAL.
  for (const char* bad : {"", ".", "..", "sub/x", "../data/known_devices.json"}) {
    EXPECT_FALSE(held->create_file(bad, 0600).has_value()) << bad;
    EXPECT_EQ(held->rename("c.pdf", bad), EINVAL) << bad;
    EXPECT_EQ(held->link("c.pdf", bad), EINVAL) << bad;
  }
  // c.pdf is the renamed a.tmp, b.pdf was removed and sub comes from SetUp, so the refused names
  // left nothing behind.
  EXPECT_EQ(tolv_test::entry_names(real_), (std::set<std::string>{"c.pdf", "sub"}));
  EXPECT_EQ(read(real_ / "c.pdf"), "bytes");

  // Once held, moving the folder away and a link into its place redirect nothing.
  fs::rename(real_, dir_.path() / "moved");
  // The old path now leads to data_, which has its own known_devices.json. The held folder is
  // still the one now called "moved", so the rename finds c.pdf there and the pins stay untouched.
  fs::create_directory_symlink(data_, real_);
  EXPECT_EQ(held->rename("c.pdf", "known_devices.json"), 0);
  EXPECT_EQ(read(data_ / "known_devices.json"), "pins");
  EXPECT_EQ(read(dir_.path() / "moved" / "known_devices.json"), "bytes");
}

}  // namespace
}  // namespace tolv
