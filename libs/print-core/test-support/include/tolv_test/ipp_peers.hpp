// IPP peers for lab tests. IppsEvePrinter runs the real ippeveprinter (IPP and IPPS on one
// port, a self-signed certificate in its key folder) beside a private D-Bus system bus.
// IppResponder is the project's own scripted HTTP server for the cases no real printer
// produces on demand (busy replies, HTTP errors, odd statuses, oversized or broken replies).
// Both must run inside the private lab (TOLV_ENTER_LAB).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tolv_test/lab.hpp"
#include "tolv_test/print_peers.hpp"  // PrivateSystemBus

namespace tolv_test {

struct IppsEvePrinterOptions {
  int port = 8631;
  std::string name = "LabPrinter";
  std::string formats = "application/pdf,image/jpeg,image/pwg-raster,image/urf";
  bool duplex = true;  // -2: two-sided printing supported
  // Run for every job with the file as $1; empty: ippeveprinter "prints" for several seconds.
  std::string command;
};

// ippeveprinter -r off on localhost, for IPPS work: its certificate can be replaced by a
// restart, and its URI comes with either scheme. Files live below the folder given to
// start(): keys/ (the TLS certificate), spool/ (the jobs), the bus and the log. (print_peers.hpp
// has the plain IppEvePrinter that queue tests put behind CUPS.)
class IppsEvePrinter {
 public:
  bool start(const std::filesystem::path& dir, IppsEvePrinterOptions options = {});
  void stop();
  // Stops, removes the certificate and starts again: the next TLS client sees a new one.
  bool restart_with_new_certificate();
  // The printer URI, "ipps://localhost:PORT/ipp/print" or with scheme "ipp".
  std::string uri(const std::string& scheme = "ipps") const;
  std::vector<std::filesystem::path> spooled_files() const;
  std::string log() const { return printer_.log(); }

 private:
  bool launch();

  std::filesystem::path dir_;
  IppsEvePrinterOptions options_;
  PrivateSystemBus bus_;
  PeerProcess printer_;
};

// What the responder received in one HTTP request.
struct ReceivedHttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// What it sends back.
struct ScriptedHttpReply {
  int status = 200;
  std::string body;
  // Content-Length to announce; when larger than the body the connection closes early.
  std::optional<std::size_t> announced_length;
  // Close the connection after reading the request, without any reply.
  bool hang_up = false;
};

class IppResponder {
 public:
  using Handler = std::function<ScriptedHttpReply(const ReceivedHttpRequest&, std::size_t index)>;

  // Listens on 127.0.0.1:port and answers each request with the handler's reply.
  IppResponder(int port, Handler handler);
  // Answers the n-th request with the n-th reply (the last one repeats).
  IppResponder(int port, std::vector<ScriptedHttpReply> replies);
  ~IppResponder();
  IppResponder(const IppResponder&) = delete;
  IppResponder& operator=(const IppResponder&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  std::vector<ReceivedHttpRequest> received() const;

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedHttpRequest> received_;
  std::thread thread_;
};

// An IPP reply to an HTTP 200 (encoded with libcups), for the responder's scripts.
ScriptedHttpReply ipp_http_reply(std::uint16_t status, std::optional<int> job_id = std::nullopt,
                                 std::optional<std::string> job_uri = std::nullopt);

}  // namespace tolv_test
