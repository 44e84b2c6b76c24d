// The checks of every file and folder path from the front end.
#include "print_desktop/files/path_checks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tolv_test/lab.hpp"

namespace {

using namespace tolv;
namespace fs = std::filesystem;

// A refusal as the tests read it: the user's message, then the failed query behind it, if any.
std::string refusal(const CheckedPath& checked) {
  // An unexpected acceptance comes back as text too, so a failed comparison shows the accepted
  // path instead of reading an error that is not there.
  if (checked) return "accepted " + checked->string();
  const PathRefusal& refused = checked.error();
  return refused.cause ? refused.message + " <" + refused.cause->text + ">" : refused.message;
}

// The folder tree for both validators: data is passed to them as the app's internal folder, docs
// is an ordinary user folder. dir must stay the first member, because data and docs are
// initialised from its path in declaration order.
struct Folders {
  tolv_test::TempDir dir{"tolv-paths"};
  fs::path data = dir.path() / "data";
  fs::path docs = dir.path() / "docs";
  Folders() {
    fs::create_directories(data / "Scans");
    fs::create_directories(docs / "sub");
    dir.write("docs/a.pdf", "%PDF-1.4\n");
    // A file directly in data has to be refused, while the one under data/Scans has to be
    // accepted: Scans is the exception inside the internal folder.
    dir.write("data/jobs.jsonl", "");
    dir.write("data/Scans/scan.pdf", "%PDF-1.4\n");
    // One link is the last component of a path and the other is a folder on the way to a file.
    // Printing refuses the first but accepts the second; saving refuses a linked folder in both
    // positions.
    fs::create_symlink(docs / "a.pdf", docs / "link.pdf");
    fs::create_directory_symlink(docs, dir.path() / "docs-link");
  }
};

TEST(PathChecks, HelpersFollowThePathRules) {
  // Both kinds of slash separate segments, and only a whole segment of one or two dots counts.
  // Three dots, dots within a name and an empty segment do not.
  EXPECT_TRUE(has_dot_segment("/docs/./a.pdf"));
  EXPECT_TRUE(has_dot_segment("C:\\docs\\..\\a.pdf"));
  EXPECT_TRUE(has_dot_segment(".."));
  EXPECT_FALSE(has_dot_segment("/docs/.../a.pdf"));
  EXPECT_FALSE(has_dot_segment("/docs/a..pdf"));
  EXPECT_FALSE(has_dot_segment("/docs//a.pdf"));
  // The UNC form needs its two leading backslashes put back, whereas a drive path just loses the
  // prefix. Anything else passes through byte for byte, even when it is not valid UTF-8.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\D:\\x"), "D:\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(strip_verbatim_prefix("/tmp/\xff.pdf"), "/tmp/\xff.pdf");
  EXPECT_EQ(lossy_utf8_string("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
  EXPECT_EQ(lossy_utf8_string("\\\\?\\D:\\x"), "D:\\x");
  EXPECT_EQ(lossy_utf8_string("/a"), "/a");
  // Unlike strip_verbatim_prefix, the lossy form is for text: the invalid byte becomes U+FFFD, so
  // the result no longer names the same file.
  EXPECT_EQ(lossy_utf8_string(fs::path(std::string("/tmp/\xff.pdf"))), "/tmp/\uFFFD.pdf");
  EXPECT_EQ(*clean_absolute_path("//docs///a.pdf/"), fs::path("/docs/a.pdf"));
  EXPECT_FALSE(clean_absolute_path("docs/a.pdf"));
  // A NUL byte is left to the metadata step, which gives its own message.
  EXPECT_EQ(*clean_absolute_path(std::string("//docs/a\0.pdf", 13)),
            fs::path(std::string("/docs/a\0.pdf", 12)));
  // Containment goes by whole components. As plain text "/a/b2" begins with "/a/b", yet it is a
  // sibling and not a child.
  EXPECT_TRUE(path_is_inside("/a/b/c", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a/b2", "/a/b"));
  EXPECT_EQ(*file_url_to_path_text("file:///tmp/Doc%20One.pdf"), "/tmp/Doc One.pdf");
  EXPECT_EQ(*file_url_to_path_text("FILE:///tmp/x.pdf"), "/tmp/x.pdf");
  EXPECT_EQ(*file_url_to_path_text("file://localhost/tmp/x.pdf"), "/tmp/x.pdf");
  EXPECT_EQ(*file_url_to_path_text("file:///tmp/%FF.pdf"), "/tmp/\xff.pdf");  // bytes kept
  // Only an empty host or localhost maps to a local path here; another host is an error rather
  // than being dropped, which would point at a different file.
  EXPECT_EQ(file_url_to_path_text("file://server/share/x.pdf").error(),
            "Selected file URL does not map to a local file.");
  EXPECT_EQ(file_url_to_path_text("file://[::1").error(), "Selected file URL could not be parsed.");
  EXPECT_EQ(file_url_to_path_text("content://media/1").error(),
            "Android content:// URIs must be copied to app storage before reading.");
  // Without the two slashes this is not taken as a content URI and comes back unchanged as path
  // text.
  EXPECT_EQ(*file_url_to_path_text("content:/x"), "content:/x");
}

// The cases follow the order of refusals: empty text, an unclean path, a failed lookup, a link,
// the internal folder, then the file type. An accepted input yields the canonical path, which is
// why the expected values go through fs::canonical.
TEST(PathChecks, PrintFile) {
  Folders f;
  const auto check = [&](const std::string& input) { return validate_print_file(input, f.data); };
  const auto refused = [&](const std::string& input) { return refusal(check(input)); };
  EXPECT_EQ(refused("   "), "Selected print file path is empty.");
  EXPECT_EQ(refused("docs/a.pdf"), "Print file must use a clean absolute path.");
  // operator/ on paths does not normalise, so the dot segments really reach the validator. They
  // are refused even though both paths lead to the existing a.pdf.
  EXPECT_EQ(refused((f.docs / "." / "a.pdf").string()), "Print file must use a clean absolute path.");
  EXPECT_EQ(refused((f.docs / ".." / "docs" / "a.pdf").string()),
            "Print file must use a clean absolute path.");
  // A failed query carries its error, which names the path (a NUL byte written out).
  EXPECT_EQ(
      refused((f.docs / "a.pdf").string() + std::string("\0x", 2)),
      "Selected print file could not be found. <" + (f.docs / "a.pdf").string() + "\\0x: Invalid argument>");
  EXPECT_EQ(refused((f.docs / "missing.pdf").string()), "Selected print file could not be found. <" +
                                                            (f.docs / "missing.pdf").string() +
                                                            ": No such file or directory>");
  // Callers can tell a missing file by the kind of the cause, without comparing message text.
  EXPECT_EQ(check((f.docs / "missing.pdf").string()).error().cause->kind, IoErrorKind::NotFound);
  EXPECT_EQ(refused((f.docs / "link.pdf").string()), "Refused to print through a symbolic link.");
  EXPECT_EQ(refused((f.data / "jobs.jsonl").string()),
            "Refused to read files inside the internal app trust-store directory.");
  EXPECT_EQ(refused((f.docs / "sub").string()), "Selected print path is not a regular file.");
  EXPECT_EQ(*check((f.data / "Scans" / "scan.pdf").string()), fs::canonical(f.data / "Scans" / "scan.pdf"));
  // A linked parent folder is fine; the answer is the resolved path.
  EXPECT_EQ(*check((f.dir.path() / "docs-link" / "a.pdf").string()), fs::canonical(f.docs / "a.pdf"));
  // The path already starts with a slash, so the joined URL has three slashes and an empty host.
  EXPECT_EQ(*check("file://" + (f.docs / "a.pdf").string()), fs::canonical(f.docs / "a.pdf"));
  EXPECT_EQ(*check(f.docs.string() + "//a.pdf/"), fs::canonical(f.docs / "a.pdf"));
  ::mkfifo((f.docs / "pipe.pdf").c_str(), 0600);
  // A FIFO exists and is no link, so only the file type rules it out. Opening one for reading
  // would wait for a writer.
  EXPECT_EQ(refused((f.docs / "pipe.pdf").string()), "Selected print path is not a regular file.");
}

// A save folder need not exist yet. The validator resolves the part that exists, appends the
// missing rest and refuses links along the way, so it is stricter than the print check, which
// accepts a linked parent folder.
TEST(PathChecks, SaveFolder) {
  Folders f;
  const auto check = [&](const std::string& input) { return validate_save_folder(input, f.data); };
  const auto refused = [&](const std::string& input) { return refusal(check(input)); };
  EXPECT_EQ(refused(" "), "Save folder path is empty.");
  EXPECT_EQ(refused("scans"), "Save folder must be a clean absolute directory path.");
  EXPECT_EQ(refused((f.docs / ".." / "x").string()), "Save folder must be a clean absolute directory path.");
  // With docs present and new/deeper missing, the answer is the canonical docs plus the two
  // missing names. The next check shows that validation itself creates nothing.
  EXPECT_EQ(*check((f.docs / "new" / "deeper").string()), fs::canonical(f.docs) / "new" / "deeper");
  EXPECT_FALSE(fs::exists(f.docs / "new"));
  EXPECT_EQ(*check("  " + f.docs.string() + "  "), fs::canonical(f.docs));
  EXPECT_EQ(refused((f.docs / "a.pdf").string()),
            "Save folder path points to an existing file, not a directory.");
  // The nearest existing ancestor is a file here, so the folder could never be created below it.
  EXPECT_EQ(refused((f.docs / "a.pdf" / "below").string()), "Save folder parent path is not a directory.");
  EXPECT_EQ(refused((f.dir.path() / "docs-link").string()),
            "Refused to save scan files through a symbolic link.");
  EXPECT_EQ(refused((f.dir.path() / "docs-link" / "new").string()),
            "Refused to save scan files through a symbolic link.");
  // A link among the ancestors above the existing part of the folder.
  EXPECT_EQ(refused((f.dir.path() / "docs-link" / "sub").string()),
            "Refused to save scan files through a symbolic link.");
  EXPECT_EQ(refused((f.dir.path() / "docs-link" / "sub" / "new" / "deeper").string()),
            "Refused to save scan files through a symbolic link.");
  // x does not exist, so the refusal comes from its place inside data and not from anything found
  // on disk.
  EXPECT_EQ(refused((f.data / "x").string()),
            "Refused to save scan files inside the internal app trust-store directory.");
  EXPECT_EQ(*check((f.data / "Scans" / "today").string()), fs::canonical(f.data / "Scans") / "today");
  // The explicit lengths keep the NUL, at which a C string would end. A system call would read the
  // first input as docs itself, an existing folder, so it must be refused and not silently cut
  // short. The second has its NUL in a part that does not exist yet.
  const std::pair<std::string, std::string> with_nul[] = {
      {f.docs.string() + std::string("\0", 1), f.docs.string() + "\\0"},
      {(f.docs / "new").string() + std::string("\0x/y", 4), (f.docs / "new").string() + "\\0x/y"},
  };
  for (const auto& [input, shown] : with_nul) {
    EXPECT_EQ(refused(input), "Save folder path could not be verified. <" + shown + ": Invalid argument>");
    EXPECT_EQ(check(input).error().cause->kind, IoErrorKind::InvalidInput);
  }
}

}  // namespace
