// The scripted WS-Discovery device of the discovery lab tests, started inside a lab host: a
// ProbeMatch over UDP 3702 and WS-Transfer metadata over HTTP on 5357.
#pragma once

#include <string>
#include <vector>

#include "tolv_test/lab_network.hpp"

namespace tolv_test {

// Extra arguments such as "--metadata FILE", "--status 500", "--types ...", "--xaddrs ...".
// It logs what it receives to dir()/requests.log. Empty text on success, else its log.
inline std::string start_wsd_responder(LabHost& host, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      std::string(TOLV_SOURCE_DIR) + "/libs/print-core/tests/wsd_lab/wsd_responder.py",
      "--address",
      host.address(),
      "--log",
      (host.dir() / "requests.log").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto& peer = host.start(argv, {}, "responder.log");
  if (!host.wait_for_udp_bound(3702, &peer) || !host.wait_for_tcp_listening(5357, &peer)) return peer.log();
  return {};
}

}  // namespace tolv_test
