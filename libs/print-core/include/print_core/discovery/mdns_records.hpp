// What the mDNS/DNS-SD browser hands on: a resolved service instance with its TXT record, the
// TXT reading rules, and the MdnsService record the service check starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tolv {

// The seven service types browsed, in the order they are asked and drained.
inline constexpr std::string_view kMdnsServiceTypes[] = {
    "_ipp._tcp.local.",    "_ipps._tcp.local.",    "_printer._tcp.local.",        "_uscan._tcp.local.",
    "_uscans._tcp.local.", "_scanner._tcp.local.", "_pdl-datastream._tcp.local.",
};

// A TXT record read as DNS-SD says: keys compared without ASCII case, the first of a repeated
// key wins, a key without "=" or with a value that is not UTF-8 reads as the empty text.
class TxtRecord {
 public:
  TxtRecord() = default;
  explicit TxtRecord(const std::vector<std::string>& strings);
  // None when the key is absent.
  std::optional<std::string> get(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

  friend bool operator==(const TxtRecord&, const TxtRecord&) = default;

 private:
  struct Entry {
    std::string key;  // as sent
    std::optional<std::string> value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> entries_;
};

// A "service resolved" event of the browser: the instance's full name, its addresses, the
// SRV port and the TXT record.
struct ResolvedService {
  std::string service_type;  // one of kMdnsServiceTypes
  std::string full_name;     // "Office Printer._ipp._tcp.local."
  std::vector<boost::asio::ip::address> addresses;
  std::uint16_t port = 0;
  TxtRecord txt;
};

struct MdnsService {
  std::string instance_name;  // full name without trailing dots
  std::string host;           // chosen private address, IPv6 without brackets
  std::string resource_path;
  std::optional<std::string> make_and_model;
  std::string service_type;
  std::uint16_t port = 0;
  std::optional<std::string> device_uuid;

  friend bool operator==(const MdnsService&, const MdnsService&) = default;
};

// The cleaned resource path, or none when the path is refused ("..", "?", "#", control
// characters, white space inside).
std::optional<std::string> sanitize_resource_path(std::string_view text);

// The record of one resolved service, or none when it has no private address, port 0 or a
// refused resource path.
std::optional<MdnsService> mdns_service_from(const ResolvedService& resolved);

// "{type}|{host}:{port}|{path}": no two records of one browse share it.
std::string mdns_service_key(const MdnsService& service);

}  // namespace tolv
