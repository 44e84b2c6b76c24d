// Real print and scan peers for lab tests, started inside the test's private namespaces: a
// private D-Bus system bus, an IPP Everywhere printer (ippeveprinter), a CUPS server with its
// own configuration and spool, and the SANE "test" backend configuration. Call
// TOLV_ENTER_LAB() first; every peer ends with its object.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolv_test/certificates.hpp"
#include "tolv_test/lab.hpp"

namespace tolv_test {

// dbus-daemon as a system bus on a socket in `dir`; ippeveprinter will not start without one.
struct PrivateSystemBus {
  PeerProcess process;
  std::string address;  // for DBUS_SYSTEM_BUS_ADDRESS
};
// Empty `error` on success. `place`: run it inside a lab host.
PrivateSystemBus start_private_system_bus(const std::filesystem::path& dir, std::string& error,
                                          const ChildPlace& place = {});

class LabHost;

struct IppEvePrinterOptions {
  std::string name = "LabPrinter";
  int port = 8631;
  std::vector<std::string> formats = {"application/pdf", "image/jpeg", "image/pwg-raster", "image/urf",
                                      "text/plain"};
  bool duplex = false;  // two-sided printing supported (-2)
  // Runs for each job with the file as $1 and the ticket in IPP_* variables; empty: none.
  std::string command;
  // Inside this lab host (lab_network.hpp), serving on the host's address under its name;
  // none: on localhost in the test's own namespace.
  LabHost* host = nullptr;
  // Present this certificate (placed in keys/ before start) instead of one it makes itself.
  std::optional<TestCertificate> certificate;
};

// An ippeveprinter on localhost:port, or on a lab host's name and port (IPP and IPPS on the
// one port, a self-signed certificate in keys/) with its spool below `dir`, plus the system bus
// it needs.
class IppEvePrinter {
 public:
  static std::unique_ptr<IppEvePrinter> start(const std::filesystem::path& dir,
                                              const IppEvePrinterOptions& options, std::string& error);
  void stop() { printer_.stop(); }
  // Stops, removes the certificate and starts again: the next TLS client sees a new one.
  bool restart_with_new_certificate(std::string& error);
  // Stops, places `certificate` and starts again: the next TLS client sees exactly it.
  bool restart_with_certificate(const TestCertificate& certificate, std::string& error);
  // "ipp://localhost:PORT/ipp/print" (the host's name in place of localhost), or with the
  // scheme given ("ipps").
  std::string uri(const std::string& scheme = "ipp") const;
  const std::filesystem::path& spool() const { return spool_; }
  // The folder of its certificate and key (KEYS/<name>.crt/.key): a pair placed there before
  // start or restart is used instead of a new one.
  std::filesystem::path keys() const { return dir_ / "keys"; }
  std::string log() const { return printer_.log(); }

 private:
  bool launch(std::string& error);

  std::filesystem::path dir_;
  IppEvePrinterOptions options_;
  PrivateSystemBus bus_;
  PeerProcess printer_;
  std::filesystem::path spool_;
};

// cupsd with private configuration, spool, cache and logs in a folder of its own, listening on
// a socket in that folder and on 127.0.0.1:port. Clients reach it through CUPS_SERVER.
class CupsServer {
 public:
  static std::unique_ptr<CupsServer> start(int port, std::string& error);
  ~CupsServer();

  // Makes the test process's own CUPS clients (and every child it starts) use this server.
  void use_for_clients() const;
  std::map<std::string, std::string> client_env() const;
  const std::filesystem::path& dir() const { return folder_.path(); }
  std::string socket() const { return (folder_.path() / "cups.sock").string(); }
  std::string error_log() const;

  // lpadmin -p QUEUE -E -v URI -m everywhere (or the model given); the output on failure.
  std::string add_queue(const std::string& queue, const std::string& device_uri,
                        const std::string& model = "everywhere") const;
  // Runs a CUPS client program against this server with LC_ALL=C.
  CommandResult client(const std::vector<std::string>& argv) const;

 private:
  TempDir folder_{"tolv-cups"};
  PeerProcess cupsd_;
};

// Writes a SANE configuration folder that enables only the "test" backend (never the system's
// dll.conf, which reaches network scanners), with `test_conf` lines for test.conf. Point
// SANE_CONFIG_DIR at the returned folder.
std::filesystem::path write_sane_test_config(const std::filesystem::path& dir,
                                             const std::vector<std::string>& test_conf = {});

}  // namespace tolv_test
