// The coroutine side of the raw-port routes; kept in one file because Asio coroutine code is
// expensive to compile.
#include "print_core/raw_print/raw_send.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <random>

#include "print_core/raw_print/pjl.hpp"
#include "print_core/raw_print/raw_address.hpp"
#include "print_core/sanitize/text_limits.hpp"
#include "print_core/tofu/guarded_connect.hpp"

namespace tolv {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Makes Asio operations return their error code in a tuple instead of throwing, so each failure
// can be turned into a record where it happens.
constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kLpdJobNameMaxChars = 64;

// A failed transfer is just closed; only a finished one shuts down its sending direction first.
void close_abruptly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// The generator is seeded once per thread. The result lies between 0 and 999 to fit the three
// digits in LPD file names: a draw of 70000 is masked to 4464 and gives 464. Numbers can repeat
// between jobs.
unsigned draw_lpd_job_number() {
  thread_local std::mt19937 generator{std::random_device{}()};
  const std::uint32_t value = generator();
  return (value & 0xFFFFu) % 1000u;
}

// Writes everything before the deadline: nullopt when the deadline came first.
Awaitable<std::optional<boost::system::error_code>> write_all(tcp::socket& socket,
                                                              std::vector<asio::const_buffer> buffers,
                                                              SteadyTime deadline) {
  // The lambda is a coroutine that captures by reference, so its closure must be a named local
  // that lives until the await below ends. The buffers only point at the bytes; the caller has to
  // keep those alive for just as long.
  auto write = [&]() -> Awaitable<boost::system::error_code> {
    auto [error, written] = co_await asio::async_write(socket, buffers, kAwaitTuple);
    (void)written;
    co_return error;
  };
  // The result has three states: an empty optional for the deadline, an error code that tests true
  // for a failed write, and one that tests false when everything was written.
  co_return co_await with_deadline(write(), deadline);
}

// --- LPD exchange steps ---------------------------------------------------------------

// Time left before the deadline, or the step's time-out record.
Result<std::chrono::nanoseconds> lpd_remaining_time(SteadyTime deadline, bool queue_step) {
  const auto left = time_left(deadline);
  if (left > std::chrono::nanoseconds::zero()) {
    return left;
  }
  // The queue step comes before any file is sent, so its time-out is reported as a connection
  // problem. Later steps may have left part of a job at the printer and give a Submission record
  // made by the stop variant.
  if (queue_step) {
    return error_record_new(ErrorKind::ConnectOrTls, "LPD queue handshake timed out.",
                            "LPD deadline expired");
  }
  return error_record_new_stop(ErrorKind::Submission, "LPD transfer timed out.", "LPD deadline expired");
}

// Applies the same split as lpd_remaining_time to other failures: the step chooses the error kind,
// the record type and which of the two messages is used.
ErrorRecord lpd_failure(bool queue_step, std::string_view queue_message, std::string_view later_message,
                        std::string detail) {
  if (queue_step) {
    return error_record_with_detail(ErrorKind::ConnectOrTls, queue_message, std::move(detail));
  }
  return error_record_with_detail_stop(ErrorKind::Submission, later_message, std::move(detail));
}

Awaitable<Status<ErrorRecord>> read_lpd_ack(tcp::socket& socket, SteadyTime deadline, bool queue_step) {
  // An expired deadline ends the step before a read is started.
  if (auto left = lpd_remaining_time(deadline, queue_step); !left) {
    co_return std::move(left).error();
  }
  // Starts as a non-zero value, so a byte that was not filled in could not pass for an acceptance.
  unsigned char byte = 0xFF;
  auto read = [&]() -> Awaitable<boost::system::error_code> {
    auto [error, n] = co_await asio::async_read(socket, asio::buffer(&byte, 1), kAwaitTuple);
    (void)n;
    co_return error;
  };
  const auto outcome = co_await with_deadline(read(), deadline);
  if (!outcome) {
    co_return lpd_failure(queue_step, "Timed out waiting for LPD queue response.",
                          "Timed out waiting for LPD acknowledgement.", "LPD ack timeout");
  }
  if (*outcome) {
    co_return lpd_failure(queue_step, "Lost connection waiting for LPD queue response.",
                          "Lost connection waiting for LPD acknowledgement.", outcome->message());
  }
  // Zero means accepted, and any other code is a refusal. In the queue step the connection has
  // worked and the printer has answered, so the record says CapabilityOrPreflight instead of
  // ConnectOrTls.
  if (byte != 0) {
    if (queue_step) {
      co_return error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                         fmt::format("LPD printer rejected queue name (code {}).", byte),
                                         fmt::format("LPD queue rejected ack={}", byte));
    }
    co_return error_record_with_detail_stop(ErrorKind::Submission,
                                            fmt::format("LPD printer rejected step (code {}).", byte),
                                            fmt::format("LPD non-zero ack={}", byte));
  }
  co_return ok;
}

// The line is taken by value so that it lives in this coroutine's frame while the write buffer
// points into it; callers pass temporaries. The command counts as done only once its
// acknowledgement has been read, under the same deadline.
Awaitable<Status<ErrorRecord>> lpd_send_command(tcp::socket& socket, std::string line, SteadyTime deadline,
                                                bool queue_step) {
  if (auto left = lpd_remaining_time(deadline, queue_step); !left) {
    co_return std::move(left).error();
  }
  std::vector<asio::const_buffer> buffers{asio::buffer(line)};
  const auto outcome = co_await write_all(socket, std::move(buffers), deadline);
  if (!outcome) {
    if (queue_step) {
      co_return error_record_new(ErrorKind::ConnectOrTls, "LPD queue handshake timed out.",
                                 "LPD handshake timeout");
    }
    co_return error_record_new_stop(ErrorKind::Submission, "LPD send timed out.", "LPD write timeout");
  }
  if (*outcome) {
    co_return lpd_failure(queue_step, "LPD queue handshake failed.", "LPD send failed.", outcome->message());
  }
  co_return co_await read_lpd_ack(socket, deadline, queue_step);
}

// The file bytes, then one zero byte.
Awaitable<std::optional<boost::system::error_code>> lpd_write_file(tcp::socket& socket,
                                                                   std::string_view bytes,
                                                                   SteadyTime deadline) {
  // Static storage keeps the terminator's address valid for the whole write. Sending it in the
  // same buffer sequence as the file avoids copying the document just to add one byte.
  static constexpr char kTerminator = '\0';
  std::vector<asio::const_buffer> buffers{asio::buffer(bytes.data(), bytes.size()),
                                          asio::buffer(&kTerminator, 1)};
  co_return co_await write_all(socket, std::move(buffers), deadline);
}

// Passes false for the queue step throughout, because a file is sent only after the queue has been
// accepted. The zero byte marks the end of the file, and the printer's acknowledgement is awaited
// after it.
Awaitable<Status<ErrorRecord>> lpd_send_file(tcp::socket& socket, std::string_view bytes,
                                             SteadyTime deadline) {
  if (auto left = lpd_remaining_time(deadline, false); !left) {
    co_return std::move(left).error();
  }
  const auto outcome = co_await lpd_write_file(socket, bytes, deadline);
  if (!outcome) {
    co_return error_record_new_stop(ErrorKind::Submission, "LPD data transfer timed out.",
                                    "LPD data timeout");
  }
  if (*outcome) {
    co_return error_record_with_detail_stop(ErrorKind::Submission, "LPD data transfer failed.",
                                            outcome->message());
  }
  co_return co_await read_lpd_ack(socket, deadline, false);
}

// Runs the five LPD steps in order: select the queue, announce the control file, send it, announce
// the data file, send it. Each step waits for a zero acknowledgement, and the first failure ends
// the exchange. All steps share one deadline, so time spent on an early step is lost to the later
// ones. The socket is left for the caller to close.
Awaitable<Status<ErrorRecord>> lpd_exchange(tcp::socket& socket, const LpdTarget& target,
                                            std::string_view document, std::string_view job_name,
                                            SteadyTime deadline) {
  // One job number feeds both file names and the control file, which must refer to the data file
  // by exactly the name announced later.
  const unsigned job = draw_lpd_job_number();
  const std::string control = lpd_control_file(job, job_name);
  const std::string control_name = lpd_file_name('c', job);
  const std::string data_name = lpd_file_name('d', job);

  // Only this step is marked as the queue step; from the next command on, failures are reported as
  // Submission.
  if (auto r = co_await lpd_send_command(socket, "\x02" + target.queue + "\n", deadline, true); !r) {
    co_return r;
  }
  // The announced size leaves out the zero byte that lpd_send_file adds after the contents.
  if (auto r = co_await lpd_send_command(socket, fmt::format("\x02{} {}\n", control.size(), control_name),
                                         deadline, false);
      !r) {
    co_return r;
  }
  if (auto r = co_await lpd_send_file(socket, control, deadline); !r) {
    co_return r;
  }
  // For job 7 and a document of 2048 bytes, the line is byte 3, then "2048 dfA007" followed
  // directly by the host name and a line feed.
  if (auto r = co_await lpd_send_command(socket, fmt::format("\x03{} {}\n", document.size(), data_name),
                                         deadline, false);
      !r) {
    co_return r;
  }
  co_return co_await lpd_send_file(socket, document, deadline);
}

}  // namespace

// The remainder and the zero padding keep the number at three digits: prefix 'c' with job 7 gives
// "cfA007" plus the host name, and job 1007 gives the same name.
std::string lpd_file_name(char prefix, unsigned job_number) {
  return fmt::format("{}fA{:03}{}", prefix, job_number % 1000, kLpdHostName);
}

// Builds the control file as lines that each start with a command letter and end in a line feed.
// The host name fills H and P, the shortened job name J and N, and the data file name l and U.
// Deriving that last name through lpd_file_name keeps it equal to the one lpd_exchange announces.
std::string lpd_control_file(unsigned job_number, std::string_view job_name) {
  const std::string name = printable_ascii_prefix(job_name, kLpdJobNameMaxChars);
  const std::string data_name = lpd_file_name('d', job_number);
  return fmt::format("H{0}\nP{0}\nJ{1}\nl{2}\nU{2}\nN{1}\n", kLpdHostName, name, data_name);
}

// Sends the document bytes as they are to an AppSocket port. The limit applies once to connecting
// and once to the transfer, so with 30 seconds the two phases together may take up to about 60.
Awaitable<Result<RawSendResult>> send_raw_job(std::string uri, SharedBytes bytes,
                                              std::chrono::nanoseconds limit) {
  // `bytes` lives in this frame until the end, so the view is safe across every suspension.
  const std::string_view document = bytes.view();
  auto authority = parse_appsocket_uri(uri);
  if (!authority) {
    co_return std::move(authority).error();
  }
  auto target = parse_raw_host_port(*authority);
  if (!target) {
    co_return std::move(target).error();
  }
  auto connected = co_await connect_with_deadline(target->host, target->port, limit);
  if (!connected) {
    const IoError& error = connected.error();
    const std::string_view message = error.kind == IoErrorKind::TimedOut
                                         ? "Timed out connecting to JetDirect/AppSocket port."
                                         : "Could not connect to JetDirect/AppSocket port.";
    co_return error_record_with_detail(ErrorKind::ConnectOrTls, message,
                                       fmt::format("dial {}: {}", *authority, error.text));
  }
  tcp::socket socket = std::move(connected).value();

  // The transfer gets a time limit of its own, counted from the moment the connection stands.
  const SteadyTime transfer_deadline = deadline_after(limit).value_or(SteadyTime::max());
  std::vector<asio::const_buffer> buffers{asio::buffer(document.data(), document.size())};
  const auto outcome = co_await write_all(socket, std::move(buffers), transfer_deadline);
  // Part of the document may already have reached the printer, so a time-out here is a Submission
  // failure, unlike a failed connection, where no document byte was sent.
  if (!outcome) {
    close_abruptly(socket);
    co_return error_record_with_detail_stop(
        ErrorKind::Submission, "Timed out while streaming bytes to printer; check printer before retrying.",
        fmt::format("write timeout {}", *authority));
  }
  if (*outcome) {
    close_abruptly(socket);
    co_return error_record_with_detail_stop(ErrorKind::Submission,
                                            "Connection closed while sending document bytes.",
                                            fmt::format("write {}: {}", *authority, outcome->message()));
  }
  // Shutting down the sending side first tells the printer that the document is complete. Errors
  // are ignored because the write has already finished.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);

  // Success means the bytes were handed to the network stack; no reply from the printer is read,
  // hence the advice to check for paper. The size is rounded down to whole units of 1024 bytes, so
  // 1500 bytes show as 1 KB and 900 as 0 KB.
  RawSendResult result;
  result.bytes_sent = document.size();
  result.message =
      fmt::format("Sent {} KB via JetDirect{}. Check the printer for paper output.", result.bytes_sent / 1024,
                  document.starts_with(kPjlUel) ? " (with PJL ticket)" : "");
  co_return result;
}

// Sends one document through the LPD exchange. Unlike send_raw_job, connecting and transferring
// share a single deadline, so a slow connection leaves less time for the data. The parameters are
// taken by value and stay in this frame, where the views passed down still point at them.
Awaitable<Result<RawSendResult>> send_lpd_job(std::string uri, SharedBytes bytes, std::string job_name,
                                              std::chrono::nanoseconds limit) {
  const std::string_view document = bytes.view();
  auto target = parse_lpd_uri(uri);
  if (!target) {
    co_return std::move(target).error();
  }
  const auto deadline = deadline_after(limit);
  // A limit that is already used up is refused before any connection is opened.
  if (deadline && time_left(*deadline) <= std::chrono::nanoseconds::zero()) {
    co_return error_record_new(ErrorKind::ConnectOrTls, "LPD connection timed out before sending print data.",
                               "LPD deadline expired before effect");
  }
  // When deadline_after gives no value, the latest possible time point stands in, which amounts to
  // no deadline.
  const SteadyTime end = deadline.value_or(SteadyTime::max());
  auto host_port = parse_raw_host_port(target->authority);
  if (!host_port) {
    co_return std::move(host_port).error();
  }
  auto connected = co_await connect_with_deadline(host_port->host, host_port->port, time_left(end));
  if (!connected) {
    const IoError& error = connected.error();
    const std::string_view message = error.kind == IoErrorKind::TimedOut
                                         ? "Timed out connecting to LPD port 515."
                                         : "Could not connect to LPD port 515.";
    co_return error_record_with_detail(ErrorKind::ConnectOrTls, message,
                                       fmt::format("LPD dial {}: {}", target->authority, error.text));
  }
  tcp::socket socket = std::move(connected).value();
  // The result is kept until the socket is closed, so success and failure share the same cleanup.
  auto exchanged = co_await lpd_exchange(socket, *target, document, job_name, end);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (!exchanged) {
    co_return std::move(exchanged).error();
  }
  // Getting here means the printer acknowledged every step with zero, including the data file. The
  // byte count covers the document alone, without the commands and the control file.
  RawSendResult result;
  result.bytes_sent = document.size();
  result.message =
      fmt::format("Accepted by LPD queue '{}'. Check the printer for paper output.", target->queue);
  co_return result;
}

}  // namespace tolv
