/*
 * Starts network peers on a lab host: a raw TCP sink, a listener that never answers, a proxy that
 * holds connections back, and LPD, SNMP, Avahi and WS-Discovery daemons. Each start function
 * checks that its program is installed, starts it through the host and waits until it is ready.
 * Problems found on the way are returned as text in `error`, so a caller looks there before using
 * the peer. The sink, listener, proxy and LPD server leave what they saw in files below the host's
 * folder, and tests read the results from there.
 */
#include "tolv_test/host_peers.hpp"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolv_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Mode 0755: a daemon or filter running under another account can enter the folder or run the
// script, but only the owner can change it.
constexpr fs::perms kOpenFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

bool have(const std::string& program, std::string& error) {
  if (find_program(program).empty()) {
    error = program + " is not installed";
    return false;
  }
  return true;
}

// The shebang line is added here, so `body` holds commands only; a missing final newline is
// supplied.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << (body.ends_with('\n') ? "" : "\n");
  fs::permissions(path, kOpenFolder);
}

// Escapes what element text needs. Quotes stay as they are, so the result does not suit attribute
// values.
std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Polls every 25 ms until `ready` holds, the peer ends or the time is up. A null `peer` leaves out
// the check for an ended process. The limit is looked at only between polls, so a slow `ready`
// call can run past it.
template <class Ready>
bool wait_for(Ready ready, PeerProcess* peer, std::chrono::milliseconds limit = kHostPeerStartLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Readiness is asked before the peer's state, so a condition already met counts even if the
    // process has just ended.
    if (ready()) {
      return true;
    }
    if (peer != nullptr && !peer->running()) {
      return false;
    }
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". `what` must not be empty, because
// the search moves on by its length.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> SocketSink::received() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a jobs folder that cannot be opened yields an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(jobs, ec)) {
    // The shell creates the output file before cat receives a byte, so a connection that sent
    // nothing leaves an empty file, which is not a job.
    if (entry.is_regular_file() && entry.file_size() > 0) {
      files.push_back(entry.path());
    }
  }
  // Sorting by name equals sorting by time because the nanosecond counts all have the same number
  // of digits.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    out.push_back(read_file(f));
  }
  return out;
}

// socat forks for each connection and its shell writes that connection to a file of its own, so
// one connection is one job. The port is part of the folder and log names, which lets several
// sinks share a host.
SocketSink start_socket_sink(LabHost& host, int port) {
  SocketSink sink;
  if (!have("socat", sink.error)) {
    return sink;
  }
  sink.jobs = host.dir() / ("jobs-" + std::to_string(port));
  fs::create_directories(sink.jobs);
  // Nanoseconds in the name keep the files in arrival order.
  sink.process = &host.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
                              "SYSTEM:cat > " + sink.jobs.string() + "/job-$(date +%s%N).prn"},
                             {}, "socat-" + std::to_string(port) + ".log");
  if (!host.wait_for_tcp_listening(port, sink.process, kHostPeerStartLimit)) {
    sink.error = "socat sink did not start on " + host.name() + ": " + sink.process->log();
  }
  return sink;
}

// Each accepted connection is one line holding its port. Whole lines are compared, so 910 does not
// match an entry for 9100.
std::size_t SilentListener::accepted(int port) const {
  std::istringstream lines(read_file(accepts));
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) {
    n += line == std::to_string(port) ? 1 : 0;
  }
  return n;
}

SilentListener start_silent_listener(LabHost& host, const std::vector<int>& ports) {
  SilentListener listener;
  if (!have("python3", listener.error)) {
    return listener;
  }
  listener.accepts = host.dir() / "silent-accepts.txt";
  // The file exists and is empty before the script starts, so a count taken early is zero. The
  // script only appends, so truncating here also drops the entries of an earlier listener on this
  // host.
  std::ofstream(listener.accepts, std::ios::trunc).flush();
  // Accepted sockets are kept open and never read.
  const std::string script =
      "import selectors, socket, sys\n"
      "log = open(sys.argv[1], 'a', buffering=1)\n"
      "watch = selectors.DefaultSelector()\n"
      "for port in sys.argv[2:]:\n"
      "    s = socket.socket()\n"
      "    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "    s.bind(('0.0.0.0', int(port)))\n"
      "    s.listen(64)\n"
      "    watch.register(s, selectors.EVENT_READ, port)\n"
      "held = []\n"
      "while True:\n"
      "    for key, _ in watch.select():\n"
      "        held.append(key.fileobj.accept()[0])\n"
      "        log.write(key.data + '\\n')\n";
  // With -c, sys.argv[1] is the first argument after the script: the log path, followed by the
  // ports.
  std::vector<std::string> argv = {find_program("python3"), "-c", script, listener.accepts.string()};
  for (int port : ports) {
    argv.push_back(std::to_string(port));
  }
  listener.process = &host.start(argv, {}, "silent-listener.log");
  // Every port has to listen before the peer counts as started; the first that does not ends the
  // wait.
  for (int port : ports) {
    if (!host.wait_for_tcp_listening(port, listener.process, kHostPeerStartLimit)) {
      listener.error = "silent listener did not start on " + host.name() + ": " + listener.process->log();
      break;
    }
  }
  return listener;
}

// The proxy logs a connection when it accepts it, before holding it back, so connections still
// waiting are counted too.
std::size_t SleepingProxy::accepted() const {
  std::istringstream lines(read_file(accepts));
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) {
    ++n;
  }
  return n;
}

// The sleep starts with the first connection, not with the process, and happens once. With
// `asleep` at 3 s, a connection 1 s after the first waits 2 s more, and one arriving after 5 s is
// passed on at once. The target is a port on the same host address; if it refuses, the client's
// connection is closed.
SleepingProxy start_sleeping_proxy(LabHost& host, int port, int target_port,
                                   std::chrono::milliseconds asleep) {
  SleepingProxy proxy;
  if (!have("python3", proxy.error)) {
    return proxy;
  }
  proxy.accepts = host.dir() / ("sleeping-accepts-" + std::to_string(port) + ".txt");
  std::ofstream(proxy.accepts, std::ios::trunc).flush();
  // The reader of a held connection buffers what arrives; nothing is passed on before the wake.
  // An end of input is passed on as a half close, so that a reply can still come back.
  const std::string script = R"PY(import asyncio, sys, time
log = open(sys.argv[1], 'a', buffering=1)
address, port, target, asleep = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
first = None
async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()
    except Exception:
        pass
async def serve(reader, writer):
    global first
    now = time.monotonic()
    if first is None:
        first = now
    log.write('%.3f\n' % (now - first))
    wake = first + asleep - time.monotonic()
    if wake > 0:
        await asyncio.sleep(wake)
    try:
        up_reader, up_writer = await asyncio.open_connection(address, target)
    except Exception:
        writer.close()
        return
    await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))
    for w in (writer, up_writer):
        w.close()
async def main():
    server = await asyncio.start_server(serve, address, port, reuse_address=True, backlog=128)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)PY";
  // Python reads the time as a float in seconds, so 1500 ms is handed over as 1.5.
  const double seconds = std::chrono::duration<double>(asleep).count();
  proxy.process = &host.start({find_program("python3"), "-c", script, proxy.accepts.string(), host.address(),
                               std::to_string(port), std::to_string(target_port), std::to_string(seconds)},
                              {}, "sleeping-proxy-" + std::to_string(port) + ".log");
  if (!host.wait_for_tcp_listening(port, proxy.process, kHostPeerStartLimit)) {
    proxy.error = "sleeping proxy did not start on " + host.name() + ": " + proxy.process->log();
  }
  return proxy;
}

// Sets up a BSD lpd with one queue whose input filter stores each job in a folder instead of
// printing it. The spool, the filter, printcap and hosts.lpd must all be in place before the
// daemon starts.
LpdServer start_bsd_lpd(LabHost& host, const std::string& queue) {
  LpdServer lpd;
  lpd.queue = queue;
  if (!have("lpd", lpd.error)) {
    return lpd;
  }
  const fs::path dir = host.dir() / "lpd";
  lpd.spool = dir / "spool";
  lpd.out = dir / "out";
  fs::create_directories(lpd.spool);
  fs::create_directories(lpd.out);
  fs::permissions(dir, kOpenFolder);
  // The filter runs as lp: it must reach its folder.
  fs::permissions(lpd.out, fs::perms::all);
  // lpd works in the spool as lp. Giving the folder away needs the privilege to do so, and without
  // it the start ends here with the output of chown.
  const auto owned = run_command({"chown", "lp:lp", lpd.spool.string()});
  if (owned.exit_code != 0) {
    lpd.error = "cannot give the lpd spool to lp: " + owned.output;
    return lpd;
  }
  // Mode 2770: the set-group-ID bit makes new files in the spool take its group, lp.
  fs::permissions(lpd.spool, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
  const fs::path keep = dir / "keep.sh";
  // $$ is the process id of the filter's shell, so both files of one run share a number, as in
  // job-412.prn and args-412.txt. The arguments are written after cat has ended, so once they are
  // there the job is complete.
  write_script(keep, "cat > " + lpd.out.string() + "/job-$$.prn\necho \"$@\" > " + lpd.out.string() +
                         "/args-$$.txt\n");
  // The device is /dev/null because the filter (if) does the work. sh leaves out the banner page,
  // sf the form feeds, and mx#0 lifts the size limit on jobs.
  host.write_etc_file("printcap", queue + "|Lab queue:\\\n\t:lp=/dev/null:\\\n\t:sd=" + lpd.spool.string() +
                                      ":\\\n\t:if=" + keep.string() +
                                      ":\\\n\t:lf=" + (dir / "errs").string() + ":\\\n\t:sh:sf:mx#0:\n");
  // lpd takes jobs only from hosts it is told about. The list is made from the lab hosts present
  // at this moment, by name and address; a host added later is not on it.
  std::string allowed = "localhost\n127.0.0.1\nlab-client\n" + host.network().client_address() + "\n";
  for (LabHost* other : host.network().hosts()) {
    allowed += other->name() + "\n" + other->address() + "\n";
  }
  host.write_etc_file("hosts.lpd", allowed);
  // lpd detaches into a session of its own; the host's tear-down still reaches it.
  lpd.process = &host.start({"lpd", "-l"}, {}, "lpd.log");
  // No process is passed for the check: lpd detaches, so the end of the command started above does
  // not mean that the server failed. 515 is the standard LPD port.
  if (!host.wait_for_tcp_listening(515, nullptr, kHostPeerStartLimit)) {
    lpd.error = "lpd did not start on " + host.name() + ": " + lpd.process->log();
  }
  return lpd;
}

SnmpAgent start_snmpd(LabHost& host, const SnmpAgentOptions& options) {
  SnmpAgent agent;
  agent.port = options.port;
  if (!have("snmpd", agent.error)) {
    return agent;
  }
  // The port in the folder and log names keeps several agents on one host apart.
  const fs::path dir = host.dir() / ("snmp-" + std::to_string(options.port));
  fs::create_directories(dir / "state");
  std::string conf = "agentaddress udp:" + std::to_string(options.port) + "\nrocommunity " +
                     options.community + "\nsysdescr " + options.sysdescr + "\n";
  for (const auto& o : options.overrides) {
    conf += "override " + o.oid + " " + o.type + " " + o.value + "\n";
  }
  int n = 0;
  // Each subtree gets its own script, numbered from pass-1.sh. In snmpd the lower priority number
  // wins, so 1 puts the script ahead of a built-in handler for the same subtree.
  for (const auto& pass : options.passes) {
    const fs::path script = dir / ("pass-" + std::to_string(++n) + ".sh");
    write_script(script, pass.script);
    conf += "pass -p 1 " + pass.subtree + " " + script.string() + "\n";
  }
  for (const auto& line : options.extra_lines) {
    conf += line + "\n";
  }
  std::ofstream(dir / "snmpd.conf", std::ios::trunc) << conf;
  const std::map<std::string, std::string> env = {{"MIBS", ""},
                                                  {"SNMP_PERSISTENT_DIR", (dir / "state").string()}};
  // -f keeps snmpd in the foreground, so the process watched below is the daemon itself. -C with
  // -c reads this configuration instead of the system's, and the minus before the module list
  // leaves those modules out.
  agent.process = &host.start({"snmpd", "-f", "-C", "-c", (dir / "snmpd.conf").string(), "-Lo", "-I",
                               "-smux,hr_device", "-p", (dir / "snmpd.pid").string()},
                              env, "snmpd-" + std::to_string(options.port) + ".log");
  const std::string snmpget = find_program("snmpget");
  const std::string target = host.address() + ":" + std::to_string(options.port);
  // A bound port does not prove that the agent answers, so readiness is a successful query with
  // the configured community. Each query makes one attempt of a second, and wait_for does the
  // repeating. Where snmpget is not installed, the bound port has to do.
  const bool ready = wait_for(
      [&] {
        if (snmpget.empty()) {
          return host.udp_bound(options.port);
        }
        return run_command({snmpget, "-v2c", "-c", options.community, "-t", "1", "-r", "0", "-On", target,
                            "1.3.6.1.2.1.1.1.0"},
                           {{"MIBS", ""}}, 10s)
                   .exit_code == 0;
      },
      agent.process);
  if (!ready) {
    agent.error = "snmpd did not answer on " + target + ": " + agent.process->log();
  }
  return agent;
}

// Builds one service group with one service. Values pass through xml_text, so a name with an
// ampersand still gives well-formed XML.
std::string avahi_service_file(const AvahiService& service) {
  std::string xml =
      "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
      "<service-group>\n  <name>" +
      xml_text(service.name) + "</name>\n  <service>\n    <type>" + xml_text(service.type) + "</type>\n";
  for (const auto& subtype : service.subtypes) {
    xml += "    <subtype>" + xml_text(subtype) + "</subtype>\n";
  }
  xml += "    <port>" + std::to_string(service.port) + "</port>\n";
  for (const auto& record : service.txt) {
    xml += "    <txt-record>" + xml_text(record) + "</txt-record>\n";
  }
  return xml + "  </service>\n</service-group>\n";
}

// SIGHUP makes avahi-daemon read its service files again, so a test changes files in `services`
// first and then calls this.
void AvahiDaemon::reload() const {
  // kill with pid 0 would signal the caller's own process group, so only a positive pid is used.
  if (process != nullptr && process->pid() > 0) {
    ::kill(process->pid(), SIGHUP);
  }
}

AvahiDaemon start_avahi(LabHost& host, const std::vector<AvahiService>& services,
                        const AvahiOptions& options) {
  AvahiDaemon avahi;
  avahi.host = &host;
  if (!have("avahi-daemon", avahi.error)) {
    return avahi;
  }
  const fs::path dir = host.dir() / "avahi";
  avahi.services = dir / "services";
  fs::create_directories(avahi.services);
  fs::permissions(dir, kOpenFolder);
  fs::permissions(avahi.services, kOpenFolder);
  int n = 0;
  for (const auto& service : services) {
    std::ofstream(avahi.services / ("service-" + std::to_string(++n) + ".service"), std::ios::trunc)
        << avahi_service_file(service);
  }
  // These names must differ from the generated service-N.service ones: a file that replaces
  // another would still be counted in `expected`, and the wait below would run out.
  for (const auto& [file, xml] : options.service_files) {
    std::ofstream(avahi.services / file, std::ios::trunc) << xml;
  }
  // Counts files, as each is expected to hold one service group: two services and one ready-made
  // file make 3.
  const std::size_t expected = services.size() + options.service_files.size();
  // Announcements stay on eth0. D-Bus is off, so the daemon needs no system bus in the lab.
  std::ofstream(dir / "avahi-daemon.conf", std::ios::trunc)
      << "[server]\nuse-ipv4=yes\nuse-ipv6=" << (options.ipv6 ? "yes" : "no")
      << "\nallow-interfaces=eth0\nenable-dbus=no\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
         "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n"
         "[reflector]\n[rlimits]\n";
  // avahi-daemon reads services from a fixed path, so this host's folder is mounted there before
  // the daemon starts. An exception from the mount becomes `error`, as with the other start
  // problems.
  try {
    host.bind_mount(avahi.services, "/etc/avahi/services");
  } catch (const std::exception& e) {
    avahi.error = e.what();
    return avahi;
  }
  // Keeping root and staying out of a chroot means that the daemon needs no account of its own and
  // sees the mounted folder as it is.
  avahi.process = &host.start({"avahi-daemon", "-f", (dir / "avahi-daemon.conf").string(), "--no-drop-root",
                               "--no-chroot", "--no-rlimits"},
                              {}, "avahi-daemon.log");
  // Start-up being complete does not mean that the services are announced: each is probed for
  // conflicts first and logged once established. Both conditions must hold, so a test that browses
  // right away can find every service.
  const bool ready = wait_for(
      [&] {
        const std::string log = avahi.process->log();
        return log.find("Server startup complete") != std::string::npos &&
               count_of(log, "successfully established") >= expected;
      },
      avahi.process);
  if (!ready) {
    avahi.error = "avahi-daemon did not start on " + host.name() + ": " + avahi.process->log();
  }
  return avahi;
}

// An empty `name` announces the peer under the host's own name.
WsddPeer start_wsdd(LabHost& host, const std::string& name) {
  WsddPeer wsdd;
  if (!have("wsdd", wsdd.error)) {
    return wsdd;
  }
  wsdd.process = &host.start(
      {"wsdd", "-i", "eth0", "-4", "-s", "-v", "-n", name.empty() ? host.name() : name}, {}, "wsdd.log");
  // Both sides must be up: UDP 3702 answers discovery probes, and TCP 5357 serves the device
  // metadata that a client fetches next.
  if (!wait_for([&] { return host.udp_bound(3702) && host.tcp_listening(5357); }, wsdd.process)) {
    wsdd.error = "wsdd did not start on " + host.name() + ": " + wsdd.process->log();
  }
  return wsdd;
}

}  // namespace tolv_test
