/*
 * Appends receipts to a log of one JSON record per line and loads them back, newest first, mostly
 * on real files in a temporary folder. Many tests write raw file content first, so that damaged,
 * overlong or unterminated lines meet the reader and the appender exactly as given. Expected
 * content is rebuilt with the same serializer the log uses, which allows comparison byte for byte.
 * The last two tests fork a second process, because the file lock has to order appends and loads
 * between processes.
 */
#include "print_core/store/receipt_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "print_core/json/receipts_json.hpp"
#include "print_core/util/files.hpp"
#include "tolv_test/lab.hpp"

namespace tolv {
namespace {

// The time is the same for every receipt, so the order the tests expect can only come from the
// position of the lines. With equal arguments the record is also byte for byte the same.
JobReceipt receipt(const std::string& id, const std::string& summary = "Printed.") {
  JobReceipt r;
  r.id = id;
  r.kind = DeviceKind::Printer;
  r.device_name = "Office";
  r.device_id = "dev-1";
  r.outcome = AttemptStatus::SentToPrinter;
  r.summary = summary;
  r.created_at = "2026-01-02T03:04:05+00:00";
  return r;
}

// Gives the record without a line feed; the tests add the line ending they need.
std::string line_of(const JobReceipt& r) {
  std::string out;
  job_receipt_to_writer(r, out);
  return out;
}

// A receipt whose record is exactly `bytes` long.
JobReceipt receipt_of_size(const std::string& id, std::size_t bytes) {
  // Measures the record with an empty summary and fills the rest with a letter that JSON does not
  // escape, so each one adds exactly one byte. `bytes` must not be below that base size, or the
  // unsigned subtraction wraps.
  const std::size_t base = line_of(receipt(id, "")).size();
  return receipt(id, std::string(bytes - base, 'a'));
}

std::vector<std::string> ids_of(const std::vector<JobReceipt>& receipts) {
  std::vector<std::string> ids;
  for (const auto& r : receipts) {
    ids.push_back(r.id);
  }
  return ids;
}

// A limit of 0 means no limit. A failed load is reported here and yields an empty list, so a test
// that expects no receipts cannot pass on an error.
std::vector<std::string> load_ids(const std::filesystem::path& log, std::size_t limit = 0) {
  auto loaded = load_receipts(log, limit);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
  return loaded ? ids_of(*loaded) : std::vector<std::string>{};
}

using Ids = std::vector<std::string>;

TEST(ReceiptLog, MissingEmptyAndBlankLogsAreEmpty) {
  tolv_test::TempDir dir;
  // Even a missing parent folder reads as an empty log, not as an I/O error.
  EXPECT_EQ(load_ids(dir / "no/such/folder/jobs.jsonl"), Ids{});
  EXPECT_EQ(load_ids(dir.write("empty.jsonl", "")), Ids{});
  EXPECT_EQ(load_ids(dir.write("blank.jsonl", "\n  \n\r\n\t\n")), Ids{});
}

TEST(ReceiptLog, FirstAppendCreatesFolderAndFile) {
  tolv_test::TempDir dir;
  const auto log = dir / "data/app/jobs.jsonl";
  ASSERT_TRUE(append_receipt(log, receipt("a")));
  EXPECT_EQ(tolv_test::read_file(log), line_of(receipt("a")) + "\n");
  ASSERT_TRUE(append_receipt(log, receipt("b")));
  EXPECT_EQ(tolv_test::read_file(log), line_of(receipt("a")) + "\n" + line_of(receipt("b")) + "\n");
  EXPECT_EQ(load_ids(log), (Ids{"b", "a"}));
}

TEST(ReceiptLog, UnterminatedLastLineGetsItsLineFeedFirst) {
  tolv_test::TempDir dir;
  const auto log = dir.write("jobs.jsonl", line_of(receipt("a")));
  // Without the added line feed both records would share one line, and a line with two values is
  // skipped, so both receipts would be lost.
  ASSERT_TRUE(append_receipt(log, receipt("b")));
  EXPECT_EQ(tolv_test::read_file(log), line_of(receipt("a")) + "\n" + line_of(receipt("b")) + "\n");
  EXPECT_EQ(load_ids(log), (Ids{"b", "a"}));

  // A partial line left by a failed append stays a line of its own and is skipped.
  const auto partial = dir.write("partial.jsonl", line_of(receipt("a")) + "\n" + R"({"id":"half)");
  // The half record would otherwise swallow the new one. Ended by a line feed, it costs only
  // itself.
  ASSERT_TRUE(append_receipt(partial, receipt("c")));
  EXPECT_EQ(load_ids(partial), (Ids{"c", "a"}));
}

TEST(ReceiptLog, RecordSizeLimit) {
  tolv_test::TempDir dir;
  const auto log = dir / "jobs.jsonl";
  const auto fits = receipt_of_size("fits", kMaxReceiptRecordBytes);
  // Pins the constant to its number. The limit is inclusive and counts the record without its line
  // feed.
  ASSERT_EQ(line_of(fits).size(), 65'536U);
  ASSERT_TRUE(append_receipt(log, fits));
  const auto before = tolv_test::read_file(log);

  const auto status = append_receipt(log, receipt_of_size("big", kMaxReceiptRecordBytes + 1));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ReceiptLogError::Kind::TooLarge);
  EXPECT_EQ(status.error().bytes, 65'537U);
  EXPECT_EQ(status.error().text(), "receipt exceeds maximum record size (65537 bytes)");
  EXPECT_EQ(tolv_test::read_file(log), before);

  const auto fresh = dir / "fresh/jobs.jsonl";
  // The size is checked before the file is created, so a refused first receipt leaves no empty log
  // behind.
  EXPECT_FALSE(append_receipt(fresh, receipt_of_size("big", 70'000)));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(load_ids(log), Ids{"fits"});
}

TEST(ReceiptLog, LineLengthLimitAndOverlongLines) {
  tolv_test::TempDir dir;
  // Trailing blanks are trimmed away, so they pad a line to any length.
  const auto padded = [](const std::string& id, std::size_t bytes_without_lf) {
    // `bytes_without_lf` must be at least the length of the record, or the subtraction wraps.
    auto text = line_of(receipt(id));
    return text + std::string(bytes_without_lf - text.size(), ' ');
  };
  const std::string content = padded("longest", 65'537) + "\n" +   // 65,538 with its line feed: read
                              padded("too-long", 65'538) + "\n" +  // 65,539: skipped
                              line_of(receipt("after")) + "\n" +   //
                              padded("huge", 300'000) + "\n" +     // passed over piece by piece
                              line_of(receipt("crlf")) + "\r\n" +  //
                              padded("last-too-long", 65'539);     // final line without line feed
  const auto log = dir.write("jobs.jsonl", content);
  // "after" and "crlf" each follow an overlong line, so they show that the reader finds the next
  // line start again and does not take the tail of a long line for a record.
  EXPECT_EQ(load_ids(log), (Ids{"crlf", "after", "longest"}));

  // The limit of 65,538 bytes includes a line feed only where there is one. An unterminated last
  // line may therefore hold one byte more of text than a terminated one.
  const auto final_fits = dir.write("final.jsonl", padded("final", 65'538));
  EXPECT_EQ(load_ids(final_fits), Ids{"final"});
}

TEST(ReceiptLog, UnreadableLinesAreSkippedOneByOne) {
  tolv_test::TempDir dir;
  auto not_utf8 = line_of(receipt("badX"));
  // Overwrites the X of the id with a byte that can never occur in UTF-8, while the JSON around it
  // stays intact.
  not_utf8[not_utf8.find("badX") + 3] = '\xff';
  const std::string content = "\xef\xbb\xbf" + line_of(receipt("bom")) + "\n" +  // byte order mark
                              not_utf8 + "\n" + "not json\n" + R"({"id":"no-fields"})" + "\n" +  //
                              line_of(receipt("ok")) + " " + line_of(receipt("second-value")) + "\n" +
                              line_of(receipt("good")) + "\n";
  // "ok" is lost although its record is whole, because a second value on the same line makes the
  // entire line unreadable.
  EXPECT_EQ(load_ids(dir.write("jobs.jsonl", content)), Ids{"good"});
}

TEST(ReceiptLog, RepeatedIdsKeepTheEarliestLine) {
  tolv_test::TempDir dir;
  const auto log = dir.write("jobs.jsonl", line_of(receipt("a", "first")) + "\n" + line_of(receipt("b")) +
                                               "\n" + line_of(receipt("a", "second")) + "\n");
  const auto loaded = load_receipts(log, 0);
  ASSERT_TRUE(loaded);
  // The later copy of "a" does not move it to the front: it keeps the place of its first line,
  // before "b" in the file and so after it in the result.
  ASSERT_EQ(ids_of(*loaded), (Ids{"b", "a"}));
  EXPECT_EQ((*loaded)[1].summary, "first");
}

TEST(ReceiptLog, AppendingAKnownIdChangesNothing) {
  tolv_test::TempDir dir;
  const std::string content = line_of(receipt("a")) + "\n" + line_of(receipt("b"));  // no final line feed
  const auto log = dir.write("jobs.jsonl", content);
  // A known id counts as success, so filing the same receipt again does no harm. The file stays
  // untouched down to its missing final line feed.
  ASSERT_TRUE(append_receipt(log, receipt("b", "other summary")));
  EXPECT_EQ(tolv_test::read_file(log), content);

  // An id that stands only on an unreadable line is not known.
  const auto broken = dir.write("broken.jsonl", "\xef\xbb\xbf" + line_of(receipt("c")) + "\n");
  // The reader skips the line with the byte order mark, so its id must not block the append;
  // otherwise the receipt could never be loaded.
  ASSERT_TRUE(append_receipt(broken, receipt("c")));
  EXPECT_EQ(tolv_test::read_file(broken),
            "\xef\xbb\xbf" + line_of(receipt("c")) + "\n" + line_of(receipt("c")) + "\n");
  EXPECT_EQ(load_ids(broken), Ids{"c"});
}

TEST(ReceiptLog, LimitKeepsTheNewest) {
  tolv_test::TempDir dir;
  const auto log = dir / "jobs.jsonl";
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    ASSERT_TRUE(append_receipt(log, receipt(id)));
  }
  // The limit counts from the end of the file: of five receipts, 3 keeps the last three lines.
  EXPECT_EQ(load_ids(log, 3), (Ids{"5", "4", "3"}));
  EXPECT_EQ(load_ids(log, 0), (Ids{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(load_ids(log, 10), (Ids{"5", "4", "3", "2", "1"}));
}

TEST(ReceiptLog, IoFailuresAndTheirTexts) {
  tolv_test::TempDir dir;
  // A plain file in the place of the parent folder makes the append fail whatever the user's
  // rights are.
  const auto file = dir.write("plain", "x");
  const auto append = append_receipt(file / "jobs.jsonl", receipt("a"));
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error().kind, ReceiptLogError::Kind::Io);
  // Only the prefix is compared, since the rest is the system's own message.
  EXPECT_EQ(append.error().text().rfind("receipt I/O failed: ", 0), 0U);

  const auto load = load_receipts(dir.path(), 0);  // a folder opens but does not read
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().kind, ReceiptLogError::Kind::Io);
  EXPECT_EQ(load.error().text(), "receipt I/O failed: Is a directory");

  // Built by hand to check the text of this kind without having to make the serializer fail.
  EXPECT_EQ((ReceiptLogError{ReceiptLogError::Kind::Serialize, "out of memory", 0}).text(),
            "receipt serialization failed: out of memory");
}

TEST(ReceiptLog, ParseReadsFromTheStartOfAnOpenFile) {
  tolv_test::TempDir dir;
  const auto log = dir.write("jobs.jsonl", line_of(receipt("a")) + "\n" + line_of(receipt("b")) + "\n");
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Moves the file position into the first record. A parser that read on from there would see a
  // cut line and lose "a".
  ASSERT_GT(::lseek(fd, 10, SEEK_SET), 0);
  const auto parsed = parse_receipt_lines(fd);
  ::close(fd);
  ASSERT_TRUE(parsed);
  // File order, unlike load_receipts, which returns the newest first.
  EXPECT_EQ(ids_of(*parsed), (Ids{"a", "b"}));
}

TEST(ReceiptLog, ConcurrentAppendsFromTwoProcessesLoseAndRepeatNothing) {
  tolv_test::TempDir dir;
  const auto log = dir / "jobs.jsonl";
  // Each process files 60 receipts of its own and 60 shared ones. Of the 240 appends, 60 meet an
  // id the other process has already filed, which leaves 180 lines.
  constexpr int kPerProcess = 60;
  // Both processes file their own receipts and a shared set, so they also race on duplicates.
  const auto run = [&](const std::string& tag) {
    for (int i = 0; i < kPerProcess; ++i) {
      if (!append_receipt(log, receipt(tag + std::to_string(i))) ||
          !append_receipt(log, receipt("shared-" + std::to_string(i)))) {
        return false;
      }
    }
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which skips destructors and gtest's own exit work in the
  // copied process; its exit code carries the result to the parent.
  if (child == 0) {
    ::_exit(run("child-") ? 0 : 1);
  }
  const bool parent_ok = run("parent-");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto ids = load_ids(log);
  EXPECT_EQ(ids.size(), 3U * kPerProcess);
  // Sorting brings equal ids next to each other, which is all that adjacent_find can detect.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // Every line of the file is a whole receipt: nothing interleaved.
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_TRUE(job_receipt_from_json(line)) << line;
  }
  // Loading drops repeated ids by itself, so only the count of raw lines shows that no duplicate
  // was written to the file.
  EXPECT_EQ(lines, 3U * kPerProcess);
}

TEST(ReceiptLog, LoadInAnotherProcessWaitsForAnAppendInProgress) {
  tolv_test::TempDir dir;
  const auto log = dir.write("jobs.jsonl", line_of(receipt("old")) + "\n");
  // Hold the appenders' exclusive lock as an append in progress would.
  const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto held = FileLock::acquire_fd(fd, LockMode::Exclusive);
  ASSERT_TRUE(held);

  // The pipe carries one byte from the child, sent only after its load has returned.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const auto loaded = load_receipts(log, 0);
    // One digit is enough for the one or two receipts possible here; E stands for a failed load.
    const char count = loaded ? static_cast<char>('0' + loaded->size()) : 'E';
    ::_exit(::write(pipe_fds[1], &count, 1) == 1 ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  pollfd waiting{pipe_fds[0], POLLIN, 0};
  // A result of 0 means that 300 ms passed without a byte, so the child is still waiting. A load
  // that ignored the lock would normally have answered by then.
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the load did not wait for the lock";

  const std::string line = line_of(receipt("new")) + "\n";
  // Writes at the end of the old line and its line feed, through the descriptor that holds the
  // lock, so the record is in place before the release below.
  ASSERT_EQ(::pwrite(fd, line.data(), line.size(), static_cast<off_t>(line_of(receipt("old")).size() + 1)),
            static_cast<ssize_t>(line.size()));
  { const auto release = std::move(*held); }
  char count = 0;
  // The parent has closed its own write end, so a child that dies without writing gives end of
  // file here, not an endless wait.
  EXPECT_EQ(::read(pipe_fds[0], &count, 1), 1);
  // Two receipts show that the child read after the release; a count of 1 would mean it had read
  // the log before the append.
  EXPECT_EQ(count, '2');
  ::close(pipe_fds[0]);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace tolv
