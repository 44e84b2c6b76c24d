#include "print_core/store/receipt_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/util/files.hpp"
#include "print_core/util/unique_fd.hpp"

namespace tolv {
namespace {

constexpr std::size_t kReadBufferBytes = 8'192;
// One byte past the longest readable line tells an overlong line from a full one.
constexpr std::size_t kLineProbeBytes = kMaxReceiptLineBytes + 1;

ReceiptLogError io_failure(int error_number) {
  return {ReceiptLogError::Kind::Io, std::generic_category().message(error_number), 0};
}

ReceiptLogError io_failure(const IoError& error) { return {ReceiptLogError::Kind::Io, error.text, 0}; }

// Reads a file line by line through a fixed buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Appends to `line` the bytes up to and including the next line feed, at most `limit` of
  // them. Returns false with errno set when reading fails.
  bool read_line(std::string& line, std::size_t limit) {
    line.clear();
    while (line.size() < limit) {
      if (pos_ == len_ && !fill()) {
        return false;
      }
      if (len_ == 0) {
        return true;  // end of file
      }
      const std::string_view available(buffer_.data() + pos_, len_ - pos_);
      const std::size_t room = limit - line.size();
      const std::size_t newline = available.substr(0, room).find('\n');
      const std::size_t take =
          newline == std::string_view::npos ? std::min(room, available.size()) : newline + 1;
      line.append(available.substr(0, take));
      pos_ += take;
      if (newline != std::string_view::npos) {
        return true;
      }
    }
    return true;
  }

  // Passes over the rest of the current line, its line feed included, without holding it.
  bool skip_rest_of_line() {
    for (;;) {
      if (pos_ == len_ && !fill()) {
        return false;
      }
      if (len_ == 0) {
        return true;
      }
      const std::string_view available(buffer_.data() + pos_, len_ - pos_);
      const std::size_t newline = available.find('\n');
      if (newline != std::string_view::npos) {
        pos_ += newline + 1;
        return true;
      }
      pos_ = len_;
    }
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n >= 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (errno != EINTR) {
        return false;
      }
    }
  }

  int fd_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the file's last byte is a line feed; an empty file needs none either.
Result<bool, int> ends_with_line_feed(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return fail(errno);
  }
  if (info.st_size == 0) {
    return true;
  }
  char last = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, info.st_size - 1);
    if (n == 1) {
      return last == '\n';
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return fail(n < 0 ? errno : EIO);
  }
}

// Writes `bytes` at the current end of the file.
bool write_at_end(int fd, std::string_view bytes) {
  return ::lseek(fd, 0, SEEK_END) >= 0 && write_all(fd, bytes);
}

}  // namespace

std::string ReceiptLogError::text() const {
  switch (kind) {
    case Kind::Io:
      return "receipt I/O failed: " + cause;
    case Kind::Serialize:
      return "receipt serialization failed: " + cause;
    case Kind::TooLarge:
      return "receipt exceeds maximum record size (" + std::to_string(bytes) + " bytes)";
  }
  return cause;
}

ReceiptLogResult<std::vector<JobReceipt>> parse_receipt_lines(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return fail(io_failure(errno));
  }
  LineReader reader(fd);
  std::vector<JobReceipt> receipts;
  std::unordered_set<std::string> ids;
  std::string line;
  line.reserve(kLineProbeBytes);
  for (;;) {
    if (!reader.read_line(line, kLineProbeBytes)) {
      return fail(io_failure(errno));
    }
    if (line.empty()) {
      return receipts;
    }
    if (line.size() > kMaxReceiptLineBytes) {
      if (line.back() != '\n' && !reader.skip_rest_of_line()) {
        return fail(io_failure(errno));
      }
      continue;
    }
    if (!is_valid_utf8(line)) {
      continue;
    }
    const std::string_view text = trim_white_space(line);
    if (text.empty()) {
      continue;
    }
    auto receipt = job_receipt_from_json(text);
    if (!receipt || !ids.insert(receipt->id).second) {
      continue;  // not a receipt, or an id an earlier line already holds
    }
    receipts.push_back(std::move(*receipt));
  }
}

Status<ReceiptLogError> append_receipt(const std::filesystem::path& log_path, const JobReceipt& receipt) {
  if (const auto folder = log_path.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return fail(ReceiptLogError{ReceiptLogError::Kind::Io, error.message(), 0});
    }
  }

  std::string record;
  try {
    job_receipt_to_writer(receipt, record);
  } catch (const std::exception& error) {
    return fail(ReceiptLogError{ReceiptLogError::Kind::Serialize, error.what(), 0});
  }
  if (record.size() > kMaxReceiptRecordBytes) {
    return fail(ReceiptLogError{ReceiptLogError::Kind::TooLarge, {}, record.size()});
  }
  record += '\n';

  // Not O_APPEND: every write below moves to the end explicitly, under the lock.
  const UniqueFd file(::open(log_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return fail(io_failure(errno));
  }
  auto lock = FileLock::acquire_fd(file.get(), LockMode::Exclusive);
  if (!lock) {
    return fail(io_failure(lock.error()));
  }

  auto existing = parse_receipt_lines(file.get());
  if (!existing) {
    return fail(std::move(existing).error());
  }
  if (std::any_of(existing->begin(), existing->end(),
                  [&](const JobReceipt& r) { return r.id == receipt.id; })) {
    return ok;
  }

  // A partial last line (an append that failed midway) keeps a line of its own.
  const auto terminated = ends_with_line_feed(file.get());
  if (!terminated) {
    return fail(io_failure(terminated.error()));
  }
  if (!*terminated && !write_at_end(file.get(), "\n")) {
    return fail(io_failure(errno));
  }
  if (!write_at_end(file.get(), record)) {
    return fail(io_failure(errno));
  }
  if (::fsync(file.get()) != 0) {
    return fail(io_failure(errno));
  }
  return ok;  // the lock goes before the descriptor closes
}

ReceiptLogResult<std::vector<JobReceipt>> load_receipts(const std::filesystem::path& log_path,
                                                        std::size_t limit) {
  const UniqueFd file(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::vector<JobReceipt>{};
    }
    return fail(io_failure(errno));
  }
  ReceiptLogResult<std::vector<JobReceipt>> receipts = std::vector<JobReceipt>{};
  {
    auto lock = FileLock::acquire_fd(file.get(), LockMode::Shared);
    if (!lock) {
      return fail(io_failure(lock.error()));
    }
    receipts = parse_receipt_lines(file.get());
  }
  if (!receipts) {
    return receipts;
  }
  std::reverse(receipts->begin(), receipts->end());
  if (limit != 0 && receipts->size() > limit) {
    receipts->resize(limit);
  }
  return receipts;
}

}  // namespace tolv
