// BSD lpd in the test's own lab namespace on 127.0.0.1:515, with one queue, "raw", whose input
// filter keeps each job in out()/job-PID.prn and the filter's arguments in out()/args-PID.txt.
// Call TOLV_ENTER_LAB() first.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tolv_test/lab.hpp"

namespace tolv_test {

class LabLpd {
 public:
  // Empty `error` on success; lpd comes with the package lpr.
  static std::unique_ptr<LabLpd> start(const std::filesystem::path& dir, std::string& error) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    if (find_program("lpd").empty()) {
      error = "lpd (package lpr) is not installed";
      return nullptr;
    }
    std::unique_ptr<LabLpd> lpd(new LabLpd(dir));
    const fs::path spool = dir / "spool";
    fs::create_directories(spool);
    fs::create_directories(lpd->out_);
    const fs::path keep = dir / "keep.sh";
    {
      std::ofstream script(keep);
      script << "#!/bin/sh\ncat > " << lpd->out_.string() << "/job-$$.prn\necho \"$@\" > "
             << lpd->out_.string() << "/args-$$.txt\n";
    }
    // lpd drops to the lp user: it must reach the filter, the folder it writes to and the spool.
    fs::permissions(keep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(lpd->out_, fs::perms::all);
    const CommandResult owned = run_command({"chown", "lp:lp", spool.string()});
    if (owned.exit_code != 0) {
      error = "chown of the lpd spool failed: " + owned.output;
      return nullptr;
    }
    fs::permissions(spool, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
    set_lab_etc_file("printcap", "raw|Lab queue:\\\n\t:lp=/dev/null:\\\n\t:sd=" + spool.string() +
                                     ":\\\n\t:if=" + keep.string() + ":\\\n\t:lf=" + (dir / "errs").string() +
                                     ":\\\n\t:sh:sf:mx#0:\n");
    set_lab_etc_file("hosts.lpd", "localhost\n127.0.0.1\n");
    mount_lab_tmpfs("/run");
    lpd->process_ = PeerProcess::start({"lpd", "-l"}, {}, dir / "lpd.log");
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!tcp_port_open(515) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
    }
    if (!tcp_port_open(515)) {
      error = "lpd did not listen on 515: " + lpd->log();
      return nullptr;
    }
    return lpd;
  }

  // lpd always detaches into a session of its own, so its process group does not reach it: end
  // everything left in the lab, also when the daemon has not yet written its pid file.
  ~LabLpd() {
    process_.stop();
    end_lab_processes();
  }
  LabLpd(const LabLpd&) = delete;
  LabLpd& operator=(const LabLpd&) = delete;

  const std::filesystem::path& out() const { return out_; }
  // What the filter last wrote to a file of out() whose name starts with `prefix` ("job-",
  // "args-"); empty while there is none.
  std::string kept(const std::string& prefix) const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) {
      if (entry.path().filename().string().starts_with(prefix)) text = read_file(entry.path());
    }
    return text;
  }
  std::string log() const { return process_.log(); }

 private:
  explicit LabLpd(const std::filesystem::path& dir) : out_(dir / "out") {}

  std::filesystem::path out_;
  PeerProcess process_;
};

}  // namespace tolv_test
