// The ARP table as the "arp" program prints it: the private IPv4 hosts the machine has
// recently talked to, which the LAN sweep then probes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "print_core/util/io_error.hpp"
#include "print_desktop/proc_group/command.hpp"

namespace tolv {

// The private IPv4 addresses of the table, each once, in order of first appearance. Reads
// both the address-first layout (under per-interface headers, in any language) and the
// "name (address) at ..." layout: the address in the first parentheses, else the line's first
// token. Entries marked incomplete, broadcast (.255) and public addresses are left out.
// An empty or unusable text gives an empty list.
std::vector<std::string> parse_arp_table(std::string_view text);

// "arp -a": 2 s, 128 KiB of standard output, 8 KiB of standard error, no added environment.
CommandSpec arp_command();

// The hosts of a finished "arp" run: its standard output decoded as UTF-8 (invalid sequences
// replaced) and parsed, whatever the exit status or time-out; nothing when it did not start.
std::vector<std::string> arp_hosts_from_run(const IoResult<CommandOutput>& run);

// Runs arp_command() and reads its hosts. Blocking: meant for the blocking pool (or run
// arp_command() with run_command_async and pass the result to arp_hosts_from_run).
std::vector<std::string> read_arp_hosts();

}  // namespace tolv
