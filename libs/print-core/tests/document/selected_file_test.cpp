/*
 * Checks how a file chosen by the user is opened and read: only a regular file is accepted, its
 * content is read up to a limit, and its name and extension are taken from the path string. The
 * refusal tests create real links, pipes, sockets and terminals and compare the error that
 * open_selected_file returns. The reading test follows the two-step use, in which a caller first
 * reads a header from the opened file and then hands both to read_remaining_capped.
 */
#include "print_core/document/selected_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// directory and names cannot clash between them.
class SelectedFileTest : public ::testing::Test {
 protected:
  tolv_test::TempDir dir_{"tolv-selected-file"};
};

TEST_F(SelectedFileTest, RegularFileOpensWithItsSize) {
  const auto path = dir_.write("notes.txt", "hello");
  auto opened = open_selected_file(path.string(), ErrorKind::UnreadableFile);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size_bytes, 5u);
  // The buffer is larger than the file, so a result of 5 comes from the content and not from the
  // space available.
  char buffer[16];
  EXPECT_EQ(opened->file.read_some(buffer, sizeof buffer), 5);
}

TEST_F(SelectedFileTest, EverythingButAPlainFileIsRefused) {
  const auto target = dir_.write("target.txt", "secret");
  fs::create_symlink(target, dir_ / "link.txt");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_ / "sock").string();
  // The copy is bounded by sun_path and always ends in a NUL, as the address needs.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding is enough to create the socket's directory entry; nothing has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path path;
    std::string message;
    std::string detail_start;
  };
  // Only the start of the detail is compared, because system error text may follow; an empty start
  // accepts any detail. The last path is built with an explicit length of 5, as a plain literal
  // would end at the NUL and lose the ".pdf" that must make the name differ from the existing
  // target.
  const Case cases[] = {
      {dir_ / "missing.txt", "Selected file does not exist or cannot be read.",
       "open " + (dir_ / "missing.txt").string()},
      {dir_ / "link.txt", "Refused to read through a symbolic link or reparse point.", ""},
      {dir_ / "folder", "Selected path is a folder, not a file.", "is_dir"},
      // A FIFO with no writer must not hang the open.
      {dir_ / "fifo", "Selected path is not a regular file.",
       "not regular file (FIFO/socket/device rejected)"},
      {"/dev/null", "Selected path is not a regular file.", "not regular file"},
      {dir_ / "sock", "Could not open selected file safely (symlinks and special files are not permitted).",
       "open "},
      // A NUL would cut the name short and open "target.txt" instead.
      {std::string(dir_ / "target.txt") + std::string("\0.pdf", 5),
       "Could not open selected file safely (symlinks and special files are not permitted).", "open "},
  };
  for (const auto& c : cases) {
    // The caller's error kind must come back unchanged for each refusal, so every path is tried
    // with two different kinds.
    for (ErrorKind kind : {ErrorKind::RefusedInput, ErrorKind::UnreadableFile}) {
      auto opened = open_selected_file(c.path.string(), kind);
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error().message, c.message) << c.path;
      EXPECT_TRUE(opened.error().detail.starts_with(c.detail_start)) << opened.error().detail;
      EXPECT_EQ(opened.error().kind, kind);
      EXPECT_TRUE(opened.error().before_effect);
    }
  }
  ::close(sock);
}

TEST_F(SelectedFileTest, ATerminalIsRefusedWithoutBecomingTheControllingTerminal) {
  // O_NOCTTY keeps the test process itself from gaining this terminal as its controlling one.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  // ptsname returns a pointer to static storage, so the name is copied into a string.
  const std::string terminal = ::ptsname(master);
  // A session leader without a terminal would acquire any terminal it opens.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A freshly forked child does not lead a process group, so setsid can succeed and leaves it as
    // a session leader with no controlling terminal.
    if (::setsid() < 0) ::_exit(2);
    auto opened = open_selected_file(terminal, ErrorKind::RefusedInput);
    // Each exit code names the step that failed: 2 for setsid, 3 for a missing or different
    // refusal, 4 for a terminal that was acquired. /dev/tty opens only in a process with a
    // controlling terminal, so failure to open it is the success case. _exit keeps the child from
    // running the parent's test cleanup.
    if (opened || opened.error().message != "Selected path is not a regular file.") ::_exit(3);
    ::_exit(::open("/dev/tty", O_RDONLY | O_NOCTTY) < 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  // A child killed by a signal has no exit code, so this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The limit counts the header as well as the rest. With a 4 byte header, 6 bytes remain: 4 + 6 =
// 10 fits a limit of 10, while a limit of 9 gives no result. A header that already meets or
// exceeds the limit is returned as it is, with the remaining bytes left out and no failure.
TEST_F(SelectedFileTest, RemainingContentIsReadUpToTheLimit) {
  const auto path = dir_.write("data.bin", "0123456789");
  struct Case {
    std::size_t header_bytes;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {4, 10, "0123456789"},                   // exactly the limit
      {4, 9, std::nullopt},                    // one byte too many
      {0, 100, "0123456789"}, {4, 4, "0123"},  // the header alone reaches the limit
      {4, 3, "0123"},
  };
  for (const auto& c : cases) {
    // The file is reopened for each case because the read below takes ownership of it and the
    // header read moves its position.
    auto opened = open_selected_file(path.string(), ErrorKind::RefusedInput);
    ASSERT_TRUE(opened);
    std::string header(c.header_bytes, '\0');
    ASSERT_EQ(opened->file.read_some(header.data(), header.size()), static_cast<long>(c.header_bytes));
    EXPECT_EQ(read_remaining_capped(std::move(opened->file), header, c.limit), c.expected) << c.limit;
  }
}

// Only the last extension counts, and it is lowercased while the name keeps its case. A leading
// dot does not start an extension, a trailing slash is ignored, and "/" or a final ".." gives no
// name. Bytes that are not valid UTF-8 stay in the name, but an extension holding them is reported
// as empty.
TEST(SelectedFilePathTest, NameAndExtensionOfAPath) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/home/u/notes.txt", "notes.txt", "txt"},
      {"/home/u/REPORT.DOCX", "REPORT.DOCX", "docx"},
      {"relative/archive.tar.GZ", "archive.tar.GZ", "gz"},
      {"/home/u/.bashrc", ".bashrc", ""},
      {"/home/u/Makefile", "Makefile", ""},
      {"/home/u/dir/", "dir", ""},
      {"/", "", ""},
      {"", "", ""},
      {"/home/..", "", ""},
      {"/x/bad\xFF.t\xFFt", "bad\xFF.t\xFFt", ""},
  };
  for (const auto& [path, name, extension] : cases) {
    EXPECT_EQ(path_file_name(path), name) << path;
    EXPECT_EQ(path_extension_lower(path), extension) << path;
  }
}

}  // namespace
}  // namespace tolv
