/*
 * Tests finding Ghostscript and using it to shrink a PDF in place. Version folder names are
 * compared to pick the newest program under the first search root that has one. Compression runs
 * the program into a temporary file beside the input and replaces the input only if the run
 * succeeds and the output is complete and smaller. A shell script plays the program here, so each
 * test chooses its output, exit status and running time.
 */
#include "print_desktop/gs/ghostscript.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GhostscriptVersionOrder, ComparesDigitRunsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // In "gs10.2.0" the 2 equals 02, so the last run decides, 0 before 1. "gs9.05" and "gs9.5" are
  // equal as numbers, yet the result is not 0: different names still get a fixed order. In
  // "gs9.54.0" the 54 beats 9, although as text it would sort lower.
  const Case cases[] = {
      {"gs9.56.1", "gs10.02.1", -1},
      {"gs10.02.1", "gs10.02.1", 0},
      {"gs10.02", "gs10.02.1", -1},
      {"gs10.2.0", "gs10.02.1", -1},
      {"gs9.05", "gs9.5", -1},
      {"gs9.54.0", "gs9.9", 1},
      {"a", "b", -1},
      {"gs10", "gsx", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_version_names(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the names must flip the sign, otherwise the choice of the highest version could
    // depend on the order in which folders are listed.
    EXPECT_EQ(compare_version_names(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

class GhostscriptLocator : public ::testing::Test {
 protected:
  // Creates a program at root/gs/version/bin/name, the layout the search expects, and returns its
  // path for comparison with the result.
  fs::path program(const std::string& root, const std::string& version, const std::string& name) {
    return dir.write(root + "/gs/" + version + "/bin/" + name, "MZ");
  }
  fs::path root(const std::string& name) const { return dir.path() / name; }
  tolv_test::TempDir dir;
};

TEST_F(GhostscriptLocator, HighestVersionFolderWins) {
  program("pf", "gs9.56.1", "gswin64c.exe");
  // As plain text gs9 would sort after gs10, so this fails if versions are compared as strings.
  const auto newest = program("pf", "gs10.02.1", "gswin64c.exe");
  EXPECT_EQ(find_ghostscript_under({root("pf")}), newest);
}

// The gs10 folders are newer but hold no program, so the search must move on to gs9.50 rather than
// stop at the highest name. Within one version folder the 64-bit program wins over the 32-bit one.
TEST_F(GhostscriptLocator, PrefersSixtyFourBitAndSkipsFoldersWithoutProgram) {
  const auto only32 = program("pf", "gs9.50", "gswin32c.exe");
  fs::create_directories(root("pf") / "gs" / "gs10.01" / "bin");  // neither program
  dir.write("pf/gs/gs10.00/bin/readme.txt", "");
  EXPECT_EQ(find_ghostscript_under({root("pf")}), only32);
  const auto both64 = program("pf", "gs9.60", "gswin64c.exe");
  program("pf", "gs9.60", "gswin32c.exe");
  EXPECT_EQ(find_ghostscript_under({root("pf")}), both64);
}

// Versions compete only within a root: 9.10 in the first root with a program beats 10.05 in the
// next. A root that does not exist is passed over.
TEST_F(GhostscriptLocator, EarlierRootWinsWhateverTheVersion) {
  const auto first = program("pf", "gs9.10", "gswin64c.exe");
  program("pf86", "gs10.05", "gswin64c.exe");
  EXPECT_EQ(find_ghostscript_under({root("missing"), root("pf"), root("pf86")}), first);
  EXPECT_EQ(find_ghostscript_under({root("missing")}), std::nullopt);
}

TEST_F(GhostscriptLocator, RootsComeFromProgramFilesVariablesInOrder) {
  ::setenv("ProgramFiles", "/pf", 1);
  ::setenv("ProgramFiles(x86)", "/pf86", 1);
  EXPECT_EQ(ghostscript_search_roots(), (std::vector<fs::path>{"/pf", "/pf86"}));
  ::unsetenv("ProgramFiles");
  ::setenv("ProgramFiles(x86)", "/bad\xff", 1);
  // One variable is unset and the other is not valid UTF-8; neither yields a root.
  EXPECT_TRUE(ghostscript_search_roots().empty());
  ::unsetenv("ProgramFiles(x86)");
}

TEST(PdfLooksComplete, NeedsHeaderLengthAndTrailerNearTheEnd) {
  tolv_test::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    bool expected;
  };
  // The trailer case adds 1095 spaces after the 5 bytes of %%EOF, so the trailer starts 1100 bytes
  // before the end, outside the last 1024.
  const Case cases[] = {
      {"16 bytes with header and trailer", "%PDF-1.4 x%%EOF", false},  // 15 bytes
      {"exactly 16 bytes", "%PDF-1.4 xy%%EOF", true},
      {"trailer 1100 bytes before the end", "%PDF-1.4\n%%EOF" + std::string(1095, ' '), false},
      {"trailer within the last 1024 bytes", "%PDF-1.4\n" + std::string(5000, 'x') + "%%EOF\n", true},
      {"wrong header", "%PS-Adobe-3.0 %%EOF", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdf_looks_complete(dir.write("f.pdf", c.bytes)), c.expected) << c.what;
  }
  EXPECT_FALSE(pdf_looks_complete(dir.path() / "missing.pdf"));
  EXPECT_FALSE(pdf_looks_complete(dir.path()));
}

// A stand-in for Ghostscript: records its arguments and writes an output of a chosen shape.
class GhostscriptCompress : public ::testing::Test {
 protected:
  // The script takes the output path from its -sOutputFile= argument, turns each %% back into %,
  // and leaves it in $out for the body to use. It also writes its arguments, one per line, to a
  // file the test can read.
  fs::path fake_gs(const std::string& body) {
    const fs::path script =
        tools.write("gs-fake",
                    "#!/bin/sh\n"
                    "for a in \"$@\"; do case \"$a\" in -sOutputFile=*) "
                    "out=$(printf '%s' \"${a#-sOutputFile=}\" | sed 's/%%/%/g');; esac; done\n"
                    "printf '%s\\n' \"$@\" > '" +
                        (tools.path() / "args").string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // Shell code for a complete PDF of exactly size bytes: 9 for the header line, 7 for the newline
  // and trailer, and zeros between, so 100 gives 84 zeros. size must be at least 16, or the
  // unsigned subtraction wraps.
  static std::string write_pdf(std::size_t size) {
    return "{ printf '%%PDF-1.4\\n'; head -c " + std::to_string(size - 16) +
           " /dev/zero; printf '\\n%%%%EOF\\n'; } > \"$out\"";
  }
  // The header line is 9 bytes, so size must be at least that. There is no trailer: compression
  // does not ask the input to look complete.
  fs::path input(std::size_t size) {
    return docs.write("scan.pdf", "%PDF-1.4\n" + std::string(size - 9, 'x'));
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(docs.path())) {
      if (entry.path().filename() != "scan.pdf") {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }
  // The script and its argument log live apart from the PDF, so they never show up in leftovers().
  tolv_test::TempDir tools;
  // The %d in the folder name is deliberate: Ghostscript reads % in an output name as a page
  // number format, so an unescaped path would send the output elsewhere.
  tolv_test::TempDir docs{"tolv-test-100%d"};
};

TEST_F(GhostscriptCompress, SmallerCompleteOutputReplacesTheInput) {
  const auto pdf = input(1500000);
  // Sizes are divided by 1024 and rounded down: 1500000 gives 1464 and 600000 gives 585.
  EXPECT_EQ(compress_pdf_with_ghostscript(pdf, fake_gs(write_pdf(600000)), 10s),
            "Compressed PDF from 1464 KB to 585 KB.");
  EXPECT_EQ(fs::file_size(pdf), 600000u);
  EXPECT_TRUE(leftovers().empty());

  // The fixed switches, then the output next to the input, "--" and the input itself.
  std::ifstream args_file(tools.path() / "args");
  std::vector<std::string> args;
  for (std::string line; std::getline(args_file, line);) {
    args.push_back(line);
  }
  // Must be an ASSERT, as the fixed indexes below would otherwise read past the end. Indexes 0 to
  // 15 are switches, 16 is the output, 17 and 18 the separator and input.
  ASSERT_EQ(args.size(), 19u);
  EXPECT_EQ(args[0], "-dSAFER");
  EXPECT_EQ(args[10], "-dColorImageResolution=144");
  EXPECT_EQ(args[13], "-dGrayImageResolution=144");
  const std::string folder = fs::canonical(docs.path()).string();
  std::string escaped;
  // The log holds the argument as it was passed, before the script unescapes it, so the folder
  // part must show each % doubled.
  for (char c : folder) {
    escaped += c == '%' ? std::string("%%") : std::string(1, c);
  }
  EXPECT_EQ(args[16].rfind("-sOutputFile=" + escaped + "/.marlowtide-gs-", 0), 0u) << args[16];
  EXPECT_EQ(args[16].substr(args[16].size() - 8), ".tmp.pdf");
  EXPECT_EQ(args[17], "--");
  EXPECT_EQ(args[18], fs::canonical(pdf).string());
}

TEST_F(GhostscriptCompress, OriginalIsKeptUnlessTheRewriteIsUsable) {
  struct Case {
    const char* what;
    std::string body;
    std::chrono::nanoseconds timeout;
    const char* note;
  };
  // A rewrite of equal size does not count as smaller. The exit 1 and time-out cases first write a
  // complete, smaller PDF, so only the way the run ended can be the reason to keep the original.
  const Case cases[] = {
      {"same size", write_pdf(4000), 10s, "Original PDF was already smaller; kept original."},
      {"larger", write_pdf(5000), 10s, "Original PDF was already smaller; kept original."},
      {"no trailer", "head -c 100 /dev/zero > \"$out\"", 10s,
       "Original PDF was already smaller; kept original."},
      {"empty output", ": > \"$out\"", 10s, "Original PDF was already smaller; kept original."},
      {"no output file", "true", 10s, "Original PDF was already smaller; kept original."},
      {"exit 1", write_pdf(100) + "; exit 1", 10s, "PDF compression did not complete; kept original PDF."},
      {"killed at the time-out", write_pdf(100) + "; sleep 30", 1s,
       "PDF compression did not complete; kept original PDF."},
  };
  for (const auto& c : cases) {
    // Each round starts from a fresh 4000-byte input, so one case cannot affect the next.
    const auto pdf = input(4000);
    EXPECT_EQ(compress_pdf_with_ghostscript(pdf, fake_gs(c.body), c.timeout), c.note) << c.what;
    EXPECT_EQ(fs::file_size(pdf), 4000u) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(GhostscriptCompress, NotesForMissingInputsAndPrograms) {
  const auto gs = fake_gs(write_pdf(100));
  EXPECT_EQ(compress_pdf_with_ghostscript(docs.path() / "none.pdf", gs, 10s),
            "Skipped compression on missing file.");
  EXPECT_EQ(compress_pdf_with_ghostscript(docs.write("empty.pdf", ""), gs, 10s),
            "Skipped compression on empty file.");
  // A folder gets the same note as an empty file.
  EXPECT_EQ(compress_pdf_with_ghostscript(docs.path(), gs, 10s), "Skipped compression on empty file.");
  const std::string not_installed =
      "Optional external Ghostscript (AGPLv3, not bundled) is not installed on this device; kept original "
      "PDF.";
  EXPECT_EQ(compress_pdf_with_ghostscript(input(4000), std::nullopt, 10s), not_installed);
  // A program path that does not exist is reported just like no program at all.
  EXPECT_EQ(compress_pdf_with_ghostscript(input(4000), tools.path() / "no-such-gs", 10s), not_installed);
}

}  // namespace
}  // namespace tolv
