// The receipt log "jobs.jsonl": one compact JobReceipt per line, newest last, each id once.
// Appends hold an exclusive and reads a shared whole-file lock on the log file itself, so
// several processes can share it. Operations block for their file work and the lock wait.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "print_core/model/job_receipt.hpp"
#include "print_core/result.hpp"

namespace tolv {

// Largest record (the JSON text without its line feed) that an append files.
inline constexpr std::size_t kMaxReceiptRecordBytes = 65'536;
// Largest line, line feed included, that a reader takes; the spare byte fits a CR LF ending.
inline constexpr std::size_t kMaxReceiptLineBytes = 65'538;

struct ReceiptLogError {
  enum class Kind { Io, Serialize, TooLarge };

  Kind kind = Kind::Io;
  std::string cause;      // Io: the operating system's error text; Serialize: the writer's
  std::size_t bytes = 0;  // TooLarge: the size of the refused record

  // "receipt I/O failed: ...", "receipt serialization failed: ...",
  // "receipt exceeds maximum record size (65537 bytes)".
  std::string text() const;

  friend bool operator==(const ReceiptLogError&, const ReceiptLogError&) = default;
};

template <class T>
using ReceiptLogResult = Result<T, ReceiptLogError>;

// Files one receipt at the end of the log, creating the log and its folders when missing. A
// receipt whose id the log already holds is not written again (and that is success).
Status<ReceiptLogError> append_receipt(const std::filesystem::path& log_path, const JobReceipt& receipt);

// The readable receipts of the log, newest first, at most `limit` of them (0: all). A log that
// does not exist is empty.
ReceiptLogResult<std::vector<JobReceipt>> load_receipts(const std::filesystem::path& log_path,
                                                        std::size_t limit);

// Reads every readable receipt of an open log file from its start, in line order. Overlong,
// non-UTF-8, blank and unparseable lines are skipped; a repeated id keeps its first line.
ReceiptLogResult<std::vector<JobReceipt>> parse_receipt_lines(int fd);

}  // namespace tolv
