// The browser's memory of what the link has said: PTR, SRV, TXT and address records by name,
// and which service instances are resolved (a port, a TXT record and at least one address).
// Pure state: the socket side feeds it messages and sends the questions it still has.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "print_core/discovery/dns_message.hpp"
#include "print_core/discovery/mdns_records.hpp"

namespace tolv {

class MdnsCache {
 public:
  // Starts browsing a service type ("_ipp._tcp.local."); false for a malformed type.
  bool browse(std::string_view service_type);

  // Takes in the records of one response. Returns the instances of browsed types that became
  // resolved or whose port, addresses or TXT changed.
  std::vector<ResolvedService> feed(const dns::Message& message);

  // The questions to send now: a PTR question per browsed type (with the instances already
  // known as known answers), SRV and TXT for instances missing them, A and AAAA for targets
  // without an address.
  std::vector<dns::Question> questions() const;
  std::vector<dns::Record> known_answers() const;

  std::size_t instance_count() const { return instances_.size(); }

  // A device has a handful of addresses (IPv4, a few IPv6); more are not kept, so that a flood
  // of address records neither grows a host nor re-reports its instances.
  static constexpr std::size_t kMaxAddressesPerHost = 16;

 private:
  struct Instance {
    dns::Name name;
    std::string service_type;
    std::optional<dns::Srv> srv;
    std::optional<std::vector<std::string>> txt;
    std::string emitted;  // what was last reported, to report changes only
  };
  struct Host {
    dns::Name name;
    std::set<boost::asio::ip::address> addresses;
  };
  std::optional<ResolvedService> resolved(const Instance& instance) const;

  std::map<std::string, std::pair<dns::Name, std::string>> types_;  // key -> (name, type text)
  std::map<std::string, Instance> instances_;                       // by name key
  std::map<std::string, Host> hosts_;                               // by name key
  static constexpr std::size_t kMaxInstances = 256;
  static constexpr std::size_t kMaxHosts = 256;
};

}  // namespace tolv
