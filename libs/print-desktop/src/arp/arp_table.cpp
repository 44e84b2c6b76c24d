#include "print_desktop/arp/arp_table.hpp"

#include <array>
#include <optional>
#include <unordered_set>

#include "print_core/discovery/lan_hosts.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxIpv4Text = 15;

// Four decimal numbers 0..255 joined by ".", no signs, blanks or leading zeros.
std::optional<std::array<std::uint8_t, 4>> strict_ipv4(std::string_view text) {
  if (text.empty() || text.size() > kMaxIpv4Text) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> octets{};
  std::size_t index = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = pos;
    unsigned value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[end] - '0');
      ++end;
    }
    const std::size_t digits = end - pos;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[pos] == '0') || index == 4) {
      return std::nullopt;
    }
    octets[index++] = static_cast<std::uint8_t>(value);
    if (end == text.size()) {
      break;
    }
    if (text[end] != '.') {
      return std::nullopt;
    }
    pos = end + 1;
  }
  if (index != 4) {
    return std::nullopt;
  }
  return octets;
}

std::optional<std::string> lan_host(std::string_view candidate) {
  const auto octets = strict_ipv4(candidate);
  if (!octets || (*octets)[3] == 255) {
    return std::nullopt;
  }
  const boost::asio::ip::address_v4 address(*octets);
  if (!is_private_lan_address(address)) {
    return std::nullopt;
  }
  return address.to_string();
}

// The address of one table line, if it names a usable host.
std::optional<std::string> line_host(std::string_view line) {
  const std::string lower = ascii_lowercase(line);
  if (lower.find("incomplete") != std::string::npos || lower.find("interface:") != std::string::npos) {
    return std::nullopt;
  }
  // "name (address) at ...": the text in the first parentheses, as it stands.
  if (const std::size_t open = line.find('('); open != std::string_view::npos) {
    const std::size_t close = line.find(')', open + 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    return lan_host(line.substr(open + 1, close - open - 1));
  }
  // "address  hardware-address  type": the first token only. A line that leads with anything
  // else (a localised interface header naming this machine's own address, a column title, an
  // interface name) is no entry.
  const std::vector<std::string_view> tokens = split_white_space(line);
  if (tokens.empty()) {
    return std::nullopt;
  }
  return lan_host(tokens[0]);
}

}  // namespace

std::vector<std::string> parse_arp_table(std::string_view text) {
  std::vector<std::string> hosts;
  std::unordered_set<std::string> taken;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    std::string_view line =
        text.substr(begin, newline == std::string_view::npos ? text.size() - begin : newline - begin);
    begin = newline == std::string_view::npos ? text.size() : newline + 1;
    if (newline != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (auto host = line_host(line); host && taken.insert(*host).second) {
      hosts.push_back(std::move(*host));
    }
  }
  return hosts;
}

CommandSpec arp_command() {
  CommandSpec command;
  command.timeout = 2s;
  command.program = "arp";
  command.args = {"-a"};
  command.stdout_limit = 131072;
  command.stderr_limit = 8192;
  return command;
}

std::vector<std::string> arp_hosts_from_run(const IoResult<CommandOutput>& run) {
  if (!run) {
    return {};
  }
  return parse_arp_table(to_valid_utf8(run->stdout_bytes));
}

std::vector<std::string> read_arp_hosts() { return arp_hosts_from_run(run_command(arp_command())); }

}  // namespace tolv
