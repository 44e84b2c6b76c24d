/*
 * Runs real daemons as child processes for tests: a private D-Bus system bus, ippeveprinter and
 * cupsd. Each start writes folders and configuration first, launches the program, then polls until
 * its socket or port answers, and reports failure through an error string with the peer's log. The
 * printer gets the bus address through its environment, so the bus must be up before the printer
 * is launched. Restarts go through the same launch code and keep the bus, port and options. CUPS
 * client tools reach the test cupsd through environment variables.
 */
#include "tolv_test/print_peers.hpp"

#include "tolv_test/lab_network.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolv_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a peer may take to get ready: generous, since on a loaded machine (eight test
// processes, some under a sanitizer) a daemon can take many seconds to start.
constexpr auto kPeerStartLimit = 60s;

// Waits until the peer has made `path`; false when it exits first or takes too long.
bool wait_for_path(PeerProcess& peer, const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // The path is tested before the process, so a path already made counts even if the peer has
    // since exited. The error_code overload makes a failed lookup read as "not there yet" instead
    // of throwing.
    if (fs::exists(path, ec)) {
      return true;
    }
    if (!peer.running()) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Writes to error only when the program is missing; otherwise the caller's text stays as it was.
std::string program_or_error(const std::string& name, std::string& error) {
  const std::string path = find_program(name);
  if (path.empty()) {
    error = name + " is not installed";
  }
  return path;
}

}  // namespace

// On failure the returned bus has an empty address and error is set. The address is filled in only
// once the socket exists.
PrivateSystemBus start_private_system_bus(const fs::path& dir, std::string& error, const ChildPlace& place) {
  PrivateSystemBus bus;
  const std::string dbus = program_or_error("dbus-daemon", error);
  if (dbus.empty()) {
    return bus;
  }
  fs::create_directories(dir);
  const fs::path socket = dir / "system_bus_socket";
  const fs::path config = dir / "bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << socket.string()
      << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_type=\"method_call\"/>"
         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
  // --nofork keeps the daemon as the direct child, so the running check and the log in the wait
  // below concern the daemon itself.
  bus.process = PeerProcess::start({dbus, "--config-file=" + config.string(), "--nofork", "--nopidfile"}, {},
                                   dir / "dbus.log", {}, place);
  if (!wait_for_path(bus.process, socket)) {
    error = "private system bus did not start: " + bus.process.log();
    return bus;
  }
  bus.address = "unix:path=" + socket.string();
  return bus;
}

std::unique_ptr<IppEvePrinter> IppEvePrinter::start(const fs::path& dir, const IppEvePrinterOptions& options,
                                                    std::string& error) {
  auto printer = std::unique_ptr<IppEvePrinter>(new IppEvePrinter());
  printer->dir_ = dir;
  printer->options_ = options;
  printer->spool_ = dir / "spool";
  fs::create_directories(printer->spool_);
  fs::create_directories(dir / "keys");
  // The certificate must be in place before launch, under the same host name that launch passes
  // with -n.
  if (options.certificate) {
    place_ippeveprinter_certificate(
        dir / "keys", options.host != nullptr ? options.host->name() : "localhost", *options.certificate);
  }
  printer->bus_ = start_private_system_bus(dir / "dbus", error,
                                           options.host != nullptr ? options.host->place() : ChildPlace{});
  // Text in error counts as a failed bus, so callers must pass in an empty string.
  if (!error.empty() || !printer->launch(error)) {
    return nullptr;
  }
  return printer;
}

bool IppEvePrinter::launch(std::string& error) {
  const std::string program = program_or_error("ippeveprinter", error);
  if (program.empty()) {
    return false;
  }
  // Two formats "a/b" and "c/d" become "a/b,c/d". With an empty list the string stays empty and -f
  // is left out.
  std::string formats;
  for (const auto& format : options_.formats) {
    formats += (formats.empty() ? "" : ",") + format;
  }
  std::vector<std::string> argv = {program,
                                   "-r",
                                   "off",
                                   "-p",
                                   std::to_string(options_.port),
                                   "-K",
                                   (dir_ / "keys").string(),
                                   "-d",
                                   spool_.string(),
                                   "-k",
                                   "-n",
                                   options_.host != nullptr ? options_.host->name() : "localhost"};
  if (options_.duplex) {
    argv.push_back("-2");
  }
  if (!formats.empty()) {
    argv.insert(argv.end(), {"-f", formats});
  }
  if (!options_.command.empty()) {
    argv.insert(argv.end(), {"-c", options_.command});
  }
  // The printer name is the operand, so it follows the options.
  argv.push_back(options_.name);
  if (options_.host != nullptr) {
    printer_ = PeerProcess::start(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address}},
                                  dir_ / "ippeveprinter.log", {}, options_.host->place());
    // The port must first be listening on the lab host, then be reachable at its address. Each
    // wait gets the full limit of its own.
    if (!options_.host->wait_for_tcp_listening(options_.port, &printer_, kPeerStartLimit) ||
        !printer_.wait_for_tcp_port(options_.port, options_.host->address(), kPeerStartLimit)) {
      error = "ippeveprinter did not start on " + options_.host->name() + ": " + printer_.log();
      return false;
    }
    return true;
  }
  printer_ =
      PeerProcess::start(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address}}, dir_ / "ippeveprinter.log");
  if (!printer_.wait_for_tcp_port(options_.port, "127.0.0.1", kPeerStartLimit)) {
    error = "ippeveprinter did not start: " + printer_.log();
    return false;
  }
  return true;
}

// Stopping comes first: the new process needs the same port, and an old one still listening would
// satisfy the port wait in launch. The key folder is emptied, so the earlier certificate cannot be
// picked up again.
bool IppEvePrinter::restart_with_new_certificate(std::string& error) {
  stop();
  for (const auto& entry : fs::directory_iterator(dir_ / "keys")) {
    fs::remove_all(entry.path());
  }
  return launch(error);
}

// Clears the old keys before placing the given certificate, so only the new one is there at
// launch.
bool IppEvePrinter::restart_with_certificate(const TestCertificate& certificate, std::string& error) {
  stop();
  for (const auto& entry : fs::directory_iterator(dir_ / "keys")) {
    fs::remove_all(entry.path());
  }
  place_ippeveprinter_certificate(
      dir_ / "keys", options_.host != nullptr ? options_.host->name() : "localhost", certificate);
  return launch(error);
}

std::string IppEvePrinter::uri(const std::string& scheme) const {
  const std::string host = options_.host != nullptr ? options_.host->name() : "localhost";
  return scheme + "://" + host + ":" + std::to_string(options_.port) + "/ipp/print";
}

std::unique_ptr<CupsServer> CupsServer::start(int port, std::string& error) {
  auto server = std::unique_ptr<CupsServer>(new CupsServer());
  const std::string cupsd = program_or_error("cupsd", error);
  if (cupsd.empty()) {
    return nullptr;
  }
  const fs::path d = server->folder_.path();
  // cupsd runs its filters and backends as lp, which must reach these folders.
  for (const char* sub : {"etc", "spool", "tmp", "cache", "state", "log"}) {
    // An explicit chmod is needed because the umask trims the mode of a newly created folder. The
    // sticky bit in 01777 lets every user write but not delete the files of others.
    fs::create_directories(d / sub);
    ::chmod((d / sub).c_str(), sub == std::string("etc") ? 0755 : 01777);
  }
  ::chmod(d.c_str(), 01777);
  // The default policy demands no login, so add_queue can run lpadmin without a password.
  std::ofstream(d / "etc" / "cupsd.conf")
      << "LogLevel warn\n"
         "Listen 127.0.0.1:"
      << port << "\nListen " << (d / "cups.sock").string()
      << "\nBrowsing No\nWebInterface No\n"
         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
         "</Policy>\n";
  // Moves spool, cache, state and logs into this server's own folder, apart from a system cupsd.
  // ServerBin and DataDir are not set, so filters and backends come from the installed CUPS.
  std::ofstream(d / "etc" / "cups-files.conf")
      << "ServerRoot " << (d / "etc").string() << "\nRequestRoot " << (d / "spool").string() << "\nTempDir "
      << (d / "tmp").string() << "\nCacheDir " << (d / "cache").string() << "\nStateDir "
      << (d / "state").string() << "\nErrorLog " << (d / "log" / "error_log").string() << "\nAccessLog "
      << (d / "log" / "access_log").string() << "\nPageLog " << (d / "log" / "page_log").string()
      << "\nSystemGroup root\n";
  // -f keeps cupsd in the foreground, so the tracked child is the server itself.
  server->cupsd_ = PeerProcess::start({cupsd, "-f", "-c", (d / "etc" / "cupsd.conf").string(), "-s",
                                       (d / "etc" / "cups-files.conf").string()},
                                      {}, d / "log" / "cupsd.out");
  if (!wait_for_path(server->cupsd_, d / "cups.sock")) {
    error = "cupsd did not start: " + server->error_log() + server->cupsd_.log();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPeerStartLimit;
  // The socket file can exist before the scheduler answers, so lpstat is asked too. The match
  // relies on English output, which client_env ensures with the C locale.
  while (server->client({"lpstat", "-r"}).output.find("scheduler is running") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "cupsd is not answering: " + server->error_log();
      return nullptr;
    }
    std::this_thread::sleep_for(50ms);
  }
  return server;
}

// The body runs before the members are destroyed, so cupsd is stopped while its folder object
// still exists. Early failures in start also end here, through the unique_ptr.
CupsServer::~CupsServer() { cupsd_.stop(); }

// Changes the environment of the whole test process, including children started later, and stays
// set after this object is gone.
void CupsServer::use_for_clients() const { ::setenv("CUPS_SERVER", socket().c_str(), 1); }

std::map<std::string, std::string> CupsServer::client_env() const {
  return {{"CUPS_SERVER", socket()}, {"LC_ALL", "C"}, {"LANG", "C"}};
}

std::string CupsServer::error_log() const { return read_file(folder_.path() / "log" / "error_log"); }

std::string CupsServer::add_queue(const std::string& queue, const std::string& device_uri,
                                  const std::string& model) const {
  // -E must come after -p: there it enables the queue and accepts jobs, while before it would ask
  // for encryption. An empty return means success.
  const auto result = client({"lpadmin", "-p", queue, "-E", "-v", device_uri, "-m", model});
  return result.exit_code == 0 ? std::string() : "lpadmin failed: " + result.output;
}

CommandResult CupsServer::client(const std::vector<std::string>& argv) const {
  std::vector<std::string> resolved = argv;
  // An empty argv throws from at(0). A program that is not found keeps its bare name and is still
  // handed to run_command.
  const std::string path = find_program(argv.at(0));
  if (!path.empty()) {
    resolved[0] = path;
  }
  return run_command(resolved, client_env(), 30s);
}

fs::path write_sane_test_config(const fs::path& dir, const std::vector<std::string>& test_conf) {
  fs::create_directories(dir);
  // dll.conf lists the SANE backends to load, here just "test", whose options go into test.conf
  // one per line.
  std::ofstream(dir / "dll.conf") << "test\n";
  std::ofstream conf(dir / "test.conf");
  for (const auto& line : test_conf) {
    conf << line << "\n";
  }
  return dir;
}

}  // namespace tolv_test
