// AppSocket and LPD sends against real peers (socat sinks, BSD lpd) and a scripted LPD
// responder for the refusals no real daemon produces on demand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "print_core/net/runtime.hpp"
#include "print_core/raw_print/pjl.hpp"
#include "print_core/raw_print/raw_send.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_lpd.hpp"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolv_test::PeerProcess;
using tolv_test::TempDir;

// What a sink wrote into `dir`: the first file with data, once it is as long as `expected`
// (the sink may still be writing when the sender is done), or as it stands at the time-out.
std::string sink_file_once_written(const fs::path& dir, const std::string& expected) {
  std::string seen;
  // The limit ends the wait without failing by itself: the last contents seen are returned, so the
  // caller's comparison shows what is missing. An empty result means that no file ever held data.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.file_size() > 0) {
        seen = tolv_test::read_file(entry.path());
        // Length alone ends the wait, not equality. A file that is as long as expected but holds
        // other bytes, or too many, comes back at once and fails in the caller's comparison rather
        // than after a minute.
        if (seen.size() >= expected.size()) {
          return seen;
        }
      }
    }
    std::this_thread::sleep_for(25ms);
  }
  return seen;
}

// Each value but one surfaces as PJL in the sink test: copies 2 as COPIES=2, the short-edge sides
// as DUPLEX=ON plus BINDING=SHORTEDGE, the media as PAPER=A4 and orientation 4 as LANDSCAPE. The
// color mode has no line in the header expected there.
PrintTicket duplex_a4_ticket() {
  PrintTicket t;
  t.copies = 2;
  t.sides = "two-sided-short-edge";
  t.media = "iso_a4_210x297mm";
  t.color_mode = "color";
  t.orientation = 4;
  return t;
}

class RawSendLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    // Only now: the runtime's threads must start inside the lab's network.
    runtime_.emplace();
  }

  template <class T>
  T run(Awaitable<T> task) {
    // Blocks the test's thread until the send has finished, so the assertions after it see a final
    // result. Temporaries in the caller's argument list, such as a URI put together on the spot,
    // also live until then.
    return runtime_->block_on(std::move(task));
  }

  // Optional because a plain member would be constructed together with the fixture, before SetUp
  // has entered the lab.
  std::optional<Runtime> runtime_;
};

TEST_F(RawSendLab, AppSocketSinkReceivesTheWrappedJobByteForByte) {
  TempDir dir;
  fs::create_directories(dir / "jobs");
  // With fork, socat serves each connection in a child of its own, so the readiness probe does not
  // use up the listener. The shell replaces $$ with its process id, which gives each connection a
  // separate job file.
  auto sink = PeerProcess::start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr,fork",
                                  "SYSTEM:cat > " + (dir / "jobs").string() + "/job-$$.prn"},
                                 {}, dir / "socat.log");
  ASSERT_TRUE(sink.wait_for_tcp_port(9100)) << sink.log();
  // The readiness probe leaves an empty file; only the job carries data.
  const std::string document = "%PDF-1.7\n" + std::string(3000, 'x') + "\n%%EOF\n";
  const std::string wrapped =
      wrap_pjl_job(document, "Quarterly report (final).pdf", duplex_a4_ticket(), "PDF");

  const auto result = run(send_raw_job("socket://127.0.0.1", wrapped, kRawSendTimeLimit));
  ASSERT_TRUE(result) << result.error().message << " / " << result.error().detail;
  EXPECT_EQ(result->bytes_sent, wrapped.size());
  // The division drops the remainder. Here the document has 3016 bytes, the header 196 and the
  // trailer 28, so 3240 bytes are reported as 3 KB.
  EXPECT_EQ(result->message, "Sent " + std::to_string(wrapped.size() / 1024) +
                                 " KB via JetDirect (with PJL ticket). Check the printer for paper output.");
  // Written out by hand: the sink must hold exactly this header, the document and the trailer.
  const std::string uel = "\x1b%-12345X";
  // The job name loses its parentheses on the way: "(final)" in the title becomes "final" inside
  // the quoted PJL string. The header is spelled out instead of being taken from wrap_pjl_job, so
  // that a change in the wrapper's output shows up here.
  const std::string expected = uel +
                               "@PJL JOB NAME=\"Quarterly report final.pdf\"\r\n"
                               "@PJL SET COPIES=2\r\n"
                               "@PJL SET DUPLEX=ON\r\n"
                               "@PJL SET BINDING=SHORTEDGE\r\n"
                               "@PJL SET PAPER=A4\r\n"
                               "@PJL SET ORIENTATION=LANDSCAPE\r\n"
                               "@PJL ENTER LANGUAGE=PDF\r\n" +
                               document + uel + "@PJL EOJ\r\n" + uel;
  // The send can return before the sink has written its last bytes, so the file is polled rather
  // than read once.
  EXPECT_EQ(sink_file_once_written(dir / "jobs", expected), expected);
}

TEST_F(RawSendLab, AppSocketMessageCountsWholeKilobytesAndNamesThePjlTicket) {
  TempDir dir;
  // Needs fork as well: the probe and the four sends each open their own connection to this one
  // listener.
  auto sink = PeerProcess::start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr,fork", "SYSTEM:cat >/dev/null"},
                                 {}, dir / "socat.log");
  ASSERT_TRUE(sink.wait_for_tcp_port(9100)) << sink.log();
  // The hex escape ends at the percent sign because that is no hex digit, so this is the ESC byte
  // followed by eight characters, nine bytes in all.
  const std::string uel = "\x1b%-12345X";
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"1023 bytes", std::string(1023, 'a'), "Sent 0 KB via JetDirect. Check the printer for paper output."},
      {"2047 bytes", std::string(2047, 'a'), "Sent 1 KB via JetDirect. Check the printer for paper output."},
      {"unwrapped document with its own UEL", uel + std::string(2048, 'a'),
       "Sent 2 KB via JetDirect (with PJL ticket). Check the printer for paper output."},
      {"lower-case x is not the UEL", "\x1b%-12345x" + std::string(10, 'a'),
       "Sent 0 KB via JetDirect. Check the printer for paper output."},
  };
  // The sizes sit around the rounding edges: 1023 bytes give 0 KB, 2047 give 1, and 9 + 2048 =
  // 2057 give 2. The ticket wording follows from the leading bytes of the data, as none of these
  // jobs went through wrap_pjl_job.
  for (const auto& c : cases) {
    // A bare host with neither scheme nor port must reach the sink on 9100.
    const auto result = run(send_raw_job("127.0.0.1", c.bytes, 10s));
    ASSERT_TRUE(result) << c.what << ": " << result.error().message << " / " << result.error().detail;
    EXPECT_EQ(result->bytes_sent, c.bytes.size()) << c.what;
    EXPECT_EQ(result->message, c.message) << c.what;
  }
}

// In both cases no connection comes about, so no job byte can have left and before_effect must be
// true. The first target is turned down for its address; the second is a loopback port on which
// this test starts no listener.
TEST_F(RawSendLab, AppSocketConnectFailuresAreBeforeEffect) {
  const struct {
    const char* uri;
    const char* message;
    const char* detail_part;
  } cases[] = {
      {"socket://169.254.10.10", "Could not connect to JetDirect/AppSocket port.",
       "target resolved only to reserved or forbidden IP addresses"},
      {"127.0.0.1:9109", "Could not connect to JetDirect/AppSocket port.", "dial 127.0.0.1:9109: "},
  };
  for (const auto& c : cases) {
    const auto result = run(send_raw_job(c.uri, "data", 5s));
    ASSERT_FALSE(result) << c.uri;
    EXPECT_EQ(result.error().message, c.message) << c.uri;
    EXPECT_NE(result.error().detail.find(c.detail_part), std::string::npos) << result.error().detail;
    EXPECT_EQ(result.error().kind, ErrorKind::ConnectOrTls);
    EXPECT_TRUE(result.error().before_effect);
  }
}

TEST_F(RawSendLab, AppSocketStalledOrClosedTransferNeedsReview) {
  TempDir dir;
  // This peer accepts the connection but never reads from it, so the sender can go on only until
  // the buffers between them are full.
  auto stalled = PeerProcess::start({"socat", "-u", "TCP-LISTEN:9100,reuseaddr", "SYSTEM:sleep 3600"}, {},
                                    dir / "stalled.log");
  // The command ends after 1000 bytes, which makes the peer go away while nearly the whole job is
  // still unsent.
  auto closing =
      PeerProcess::start({"socat", "-u", "TCP-LISTEN:9101,reuseaddr", "SYSTEM:head -c 1000 >/dev/null"}, {},
                         dir / "closing.log");
  // No connecting probe: each sink serves a single connection.
  ASSERT_TRUE(stalled.wait_for_listening_port(9100)) << stalled.log();
  ASSERT_TRUE(closing.wait_for_listening_port(9101)) << closing.log();
  // 32 << 20 is 33,554,432 bytes, far more than the socket buffers are expected to absorb. A small
  // job would fit into them, and the send could succeed although nobody reads it.
  const std::string big(32 << 20, 'p');

  // The listener is already up, so the connect takes next to nothing of the one second; the limit
  // runs out during the write.
  const auto timed_out = run(send_raw_job("socket://127.0.0.1:9100", big, 1s));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "Timed out while streaming bytes to printer; check printer before retrying.");
  EXPECT_EQ(timed_out.error().detail, "write timeout 127.0.0.1:9100");
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Submission);
  // Part of the job is already on its way when the write stalls, so the error must not claim that
  // nothing has happened.
  EXPECT_FALSE(timed_out.error().before_effect);

  // The limit is generous so that the peer's close ends this send, not the clock.
  const auto closed = run(send_raw_job("socket://127.0.0.1:9101", big, 20s));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Connection closed while sending document bytes.");
  EXPECT_EQ(closed.error().kind, ErrorKind::Submission);
  EXPECT_FALSE(closed.error().before_effect);
}

TEST_F(RawSendLab, BsdLpdPrintsTheDataFile) {
  if (tolv_test::find_program("lpd").empty()) {
    GTEST_SKIP() << "lpd (package lpr) is not installed";
  }
  TempDir dir;
  std::string error;
  const auto lpd = tolv_test::LabLpd::start(dir.path(), error);
  ASSERT_TRUE(lpd) << error;

  const std::string document = "lab page for lpd\n";
  // The last part of the URI path is the queue name, which the success message quotes back.
  const auto result = run(send_lpd_job("lpd://127.0.0.1/raw", document, "report.pdf", kRawSendTimeLimit));
  ASSERT_TRUE(result) << result.error().message << " / " << result.error().detail;
  EXPECT_EQ(result->bytes_sent, document.size());
  EXPECT_EQ(result->message, "Accepted by LPD queue 'raw'. Check the printer for paper output.");

  // lpd runs the filter on its own time; the filter writes the job, then its arguments.
  std::string printed;
  std::string args;
  const auto filtered_by = std::chrono::steady_clock::now() + 60s;
  while (!args.ends_with('\n') && std::chrono::steady_clock::now() < filtered_by) {
    std::this_thread::sleep_for(25ms);
    printed = lpd->kept("job-");
    args = lpd->kept("args-");
  }
  EXPECT_EQ(printed, document) << lpd->log();
  // The filter is called with the control file's user and host.
  EXPECT_NE(args.find("-n marlowtide"), std::string::npos) << args;
  EXPECT_NE(args.find("-h marlowtide"), std::string::npos) << args;
}

// A responder that answers each LPD step from a script: a byte to acknowledge with, kClose to
// drop the connection, or kSilent to answer nothing. It records everything it received.
constexpr int kClose = -1;
// Both markers are negative, so they cannot be confused with an acknowledgement byte, which is 0
// to 255.
constexpr int kSilent = -2;

// Serves a single connection on a thread of its own. The script is indexed by step: 0 the queue
// command, 1 the control file command, 2 the control file, 3 the data file command, 4 the data
// file. What arrives is gathered in received_, which has no lock: the serving thread alone touches
// it until received() has joined that thread.
class ScriptedLpd {
 public:
  ScriptedLpd(int port, std::vector<int> script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A client that never comes must not hang the test.
    const timeval accept_limit{5, 0};
    setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &accept_limit, sizeof accept_limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    // Started last, once the socket is listening: a client may connect as soon as the constructor
    // returns, even if the thread has not reached accept yet.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedLpd() {
    // The flag is set before the sockets are shut down, so that a loop woken by the shutdown finds
    // it and ends. The join has to come after both, or it would wait for a thread still blocked in
    // accept or read.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (const int fd = connection_.load(); fd >= 0) {
      shutdown(fd, SHUT_RDWR);  // wakes a silent answer
    }
    close(listener_);
    thread_.join();
  }
  std::string received() {
    // Waits for the serving thread, which goes on reading until the client closes its end. Call it
    // only after the send has returned; the join also makes reading received_ here free of a data
    // race.
    thread_.join();
    // The destructor joins thread_ unconditionally, and joining a thread a second time throws. An
    // empty thread gives it something to join.
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  // Reads one byte at a time because the stream has no message borders: a larger read could
  // swallow the start of the file that follows the command. The newline is kept in both the line
  // and the record.
  bool read_line(int fd, std::string& line) {
    char c = 0;
    while (read(fd, &c, 1) == 1) {
      received_ += c;
      line += c;
      if (c == '\n') {
        return true;
      }
    }
    return false;
  }
  // Loops because one read may return fewer bytes than asked for. The chunk is added to the record
  // only when complete; if the connection ends early, its bytes are left out.
  bool read_bytes(int fd, std::size_t count) {
    std::string chunk(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(fd, chunk.data() + got, count - got);
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    received_ += chunk;
    return true;
  }
  // false: stop serving.
  bool answer(int fd, std::size_t step) {
    // A step beyond the end of the script is acknowledged with 0.
    const int action = step < script_.size() ? script_[step] : 0;
    if (action == kClose) {
      return false;
    }
    if (action == kSilent) {
      // Say nothing and keep the connection until the client gives up (or the test ends): a
      // responder that closed after a while would race the client's own limit.
      char c = 0;
      while (!stop_ && read(fd, &c, 1) == 1) {
        received_ += c;
      }
      return false;
    }
    const char byte = static_cast<char>(action);
    // Only a delivered 0 lets the exchange go on. Any other byte is sent as a refusal code and
    // then ends the scripted part.
    return write(fd, &byte, 1) == 1 && action == 0;
  }
  static std::size_t length_of(const std::string& command) {
    // Takes the digits between the one-byte command code and the first space: for the code 3
    // followed by "4 dfA..." the space is at index 2, so substr(1, 1) gives "4". The command must
    // have this form, since stoul throws when it finds no number.
    return std::stoul(command.substr(1, command.find(' ') - 1));
  }
  void serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    connection_ = fd;
    // Covers a destructor that ran between accept and the store above. It sets stop_ before it
    // reads connection_, while this thread stores connection_ before it reads stop_, so at least
    // one side sees the other and shuts the socket down.
    if (stop_) {
      shutdown(fd, SHUT_RDWR);
    }
    std::string queue, control_command, data_command;
    // The chain stops at the first step that fails or is refused. Each file is followed by a zero
    // byte that its announced length leaves out, hence the + 1: for "DATA", announced as 4, five
    // bytes are read.
    if (read_line(fd, queue) && answer(fd, 0) && read_line(fd, control_command) && answer(fd, 1) &&
        read_bytes(fd, length_of(control_command) + 1) && answer(fd, 2) && read_line(fd, data_command) &&
        answer(fd, 3) && read_bytes(fd, length_of(data_command) + 1)) {
      answer(fd, 4);
    }
    // Drain until the client closes, so that what it sent after a refusal is recorded too.
    char c = 0;
    while (!stop_ && read(fd, &c, 1) == 1) {
      received_ += c;
    }
    // Cleared before the close, so that a destructor running later does not shut down a descriptor
    // number that may by then belong to something else.
    connection_ = -1;
    close(fd);
  }

  std::vector<int> script_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connection_{-1};
  std::string received_;
  std::thread thread_;
};

TEST_F(RawSendLab, LpdExchangeFollowsTheProtocolByteForByte) {
  ScriptedLpd responder(5515, {0, 0, 0, 0, 0});
  const std::string document = "DATA";
  const auto result = run(send_lpd_job("lpd://127.0.0.1:5515/raw", document, "report.pdf", 10s));
  ASSERT_TRUE(result) << result.error().message << " / " << result.error().detail;
  const std::string got = responder.received();
  // The NUL is written as a regex escape because a real one would end the C string. The literal is
  // split before "4 dfA" because the compiler would read \x034 as a single hex escape. The
  // back-reference \2 demands the same three-digit job number in every file name.
  const std::regex form(
      "\x02raw\n\x02([0-9]+) cfA([0-9]{3})marlowtide\n"
      "(Hmarlowtide\nPmarlowtide\nJreport\\.pdf\nldfA\\2marlowtide\nUdfA\\2marlowtide\nNreport\\.pdf\n)"
      "\\x00\x03"
      "4 dfA\\2marlowtide\nDATA\\x00");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(got, match, form)) << got;
  // The announced length must cover the control file without its closing zero byte: four lines of
  // 12 bytes and two of 18 make 84, whatever the job number is.
  EXPECT_EQ(std::stoul(match[1].str()), match[3].str().size());
}

// The table expects before_effect to be true where the script stops at step 0, when only the queue
// name has been sent, and false from step 1 on. The wording changes at the same point, from "queue
// response" to "acknowledgement".
TEST_F(RawSendLab, LpdRefusalsAndLossesByStep) {
  const struct {
    const char* what;
    std::vector<int> script;
    std::chrono::seconds limit;
    const char* message;
    ErrorKind kind;
    bool before_effect;
  } cases[] = {
      {"queue refused",
       {1},
       10s,
       "LPD printer rejected queue name (code 1).",
       ErrorKind::CapabilityOrPreflight,
       true},
      {"control command refused",
       {0, 1},
       10s,
       "LPD printer rejected step (code 1).",
       ErrorKind::Submission,
       false},
      {"queue dropped",
       {kClose},
       10s,
       "Lost connection waiting for LPD queue response.",
       ErrorKind::ConnectOrTls,
       true},
      {"data ack dropped",
       {0, 0, 0, 0, kClose},
       10s,
       "Lost connection waiting for LPD acknowledgement.",
       ErrorKind::Submission,
       false},
      {"data ack never comes",
       {0, 0, 0, 0, kSilent},
       1s,
       "Timed out waiting for LPD acknowledgement.",
       ErrorKind::Submission,
       false},
      {"queue ack never comes",
       {kSilent},
       1s,
       "Timed out waiting for LPD queue response.",
       ErrorKind::ConnectOrTls,
       true},
  };
  // Each case listens on a port of its own, 5600 to 5605, so none depends on the previous one
  // having been released.
  int port = 5600;
  for (const auto& c : cases) {
    ScriptedLpd responder(port, c.script);
    const auto result =
        run(send_lpd_job("lpd://127.0.0.1:" + std::to_string(port) + "/q", "DATA", "j", c.limit));
    ++port;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(result.error().before_effect, c.before_effect) << c.what;
    // Converted to std::string because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(c.what) == "queue refused") {
      // Nothing after the queue command reached the printer.
      EXPECT_EQ(responder.received(), "\x02q\n");
    }
  }
}

// A listener whose accept queue is already full: the kernel drops further connection
// requests, so a connect to it can only run out of time.
class FullBacklogListener {
 public:
  explicit FullBacklogListener(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // On Linux a backlog of 0 still leaves room for one finished connection. The filler takes that
    // place and keeps it, as accept is never called here.
    listen(listener_, 0);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected_ = connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FullBacklogListener() {
    close(filler_);
    close(listener_);
  }
  // Must be checked before use. A false value means that the filler did not connect, for example
  // because the bind failed, and then a later connect need not time out.
  bool ready() const { return connected_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  bool connected_ = false;
};

TEST_F(RawSendLab, ConnectTimeOutsHaveTheirOwnMessages) {
  FullBacklogListener appsocket(9105);
  FullBacklogListener lpd(5605);
  ASSERT_TRUE(appsocket.ready() && lpd.ready());

  // Nothing will ever answer this connect, so the test always lasts the full limit; one second
  // keeps it short.
  const auto raw = run(send_raw_job("socket://127.0.0.1:9105", "data", 1s));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "Timed out connecting to JetDirect/AppSocket port.");
  EXPECT_TRUE(raw.error().detail.starts_with("dial 127.0.0.1:9105: ")) << raw.error().detail;
  EXPECT_EQ(raw.error().kind, ErrorKind::ConnectOrTls);
  EXPECT_TRUE(raw.error().before_effect);

  const auto queued = run(send_lpd_job("lpd://127.0.0.1:5605/q", "DATA", "j", 1s));
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message, "Timed out connecting to LPD port 515.");
  EXPECT_TRUE(queued.error().detail.starts_with("LPD dial 127.0.0.1:5605: ")) << queued.error().detail;
  EXPECT_EQ(queued.error().kind, ErrorKind::ConnectOrTls);
  EXPECT_TRUE(queued.error().before_effect);
}

// Zero and a negative limit both count as already spent, and both must be reported with the
// deadline message rather than a connect error.
TEST_F(RawSendLab, LpdSpentTimeLimitFailsBeforeAnyConnection) {
  // Nothing listens on 5999: reaching the connect would give the connection-failure message.
  for (const auto limit : {std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(-1)}) {
    const auto result = run(send_lpd_job("lpd://127.0.0.1:5999/q", "DATA", "j", limit));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "LPD connection timed out before sending print data.");
    EXPECT_EQ(result.error().detail, "LPD deadline expired before effect");
    EXPECT_EQ(result.error().kind, ErrorKind::ConnectOrTls);
    EXPECT_TRUE(result.error().before_effect);
  }
  // The address is judged first.
  EXPECT_EQ(
      run(send_lpd_job("ipp://127.0.0.1/q", "DATA", "j", std::chrono::nanoseconds::zero())).error().message,
      "LPD path must use lpd:// or lpr:// scheme.");
}

// The message keeps the standard port 515 although the URI says 5999; the address really dialled
// appears only in the detail.
TEST_F(RawSendLab, LpdConnectFailureNamesPort515) {
  const auto result = run(send_lpd_job("lpd://127.0.0.1:5999/q", "DATA", "j", 5s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Could not connect to LPD port 515.");
  EXPECT_TRUE(result.error().detail.starts_with("LPD dial 127.0.0.1:5999: ")) << result.error().detail;
  EXPECT_TRUE(result.error().before_effect);
}

}  // namespace
}  // namespace tolv
