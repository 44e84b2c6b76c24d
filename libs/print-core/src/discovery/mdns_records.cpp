/*
 * Converts a resolved service into the checked form that the device checks work from. TxtRecord
 * parses the raw TXT strings once and answers lookups without regard to ASCII case;
 * mdns_service_from then picks an address, a port, a resource path and the descriptive fields. A
 * missing LAN address, a zero port or a refused path rejects the whole service, while absent
 * descriptive fields are just left unset.
 */
#include "print_core/discovery/mdns_records.hpp"

#include "print_core/discovery/lan_hosts.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

std::string strip_leading_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return std::string(text);
}

bool is_refused_path_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c); }

// Only the ends are trimmed: "(Laser 200)" becomes "Laser 200", and a text of nothing but
// parentheses becomes empty.
std::string strip_parentheses(std::string value) {
  std::size_t begin = 0;
  while (begin < value.size() && (value[begin] == '(' || value[begin] == ')')) ++begin;
  std::size_t end = value.size();
  while (end > begin && (value[end - 1] == '(' || value[end - 1] == ')')) --end;
  return value.substr(begin, end - begin);
}

}  // namespace

TxtRecord::TxtRecord(const std::vector<std::string>& strings) {
  for (const auto& s : strings) {
    const std::size_t eq = s.find('=');
    // Without "=" eq is npos, so substr takes the whole string as the key.
    std::string key = s.substr(0, eq);
    if (key.empty()) continue;  // empty strings and strings starting with "=" carry no key
    bool seen = false;
    for (const auto& e : entries_) {
      // The first string with a key wins; later ones, even in other letter case, are dropped.
      if (equals_ascii_ci(e.key, key)) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    std::optional<std::string> value;
    // "key" alone leaves the value unset, while "key=" stores an empty one. Only the first "="
    // splits, so a value may contain more of them.
    if (eq != std::string::npos) value = s.substr(eq + 1);
    entries_.push_back(Entry{std::move(key), std::move(value)});
  }
}

std::optional<std::string> TxtRecord::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (equals_ascii_ci(e.key, key)) {
      // A key that is present without a usable value gives an empty string, which callers can tell
      // from the nullopt of an absent key.
      if (!e.value || !is_valid_utf8(*e.value)) return std::string();
      return e.value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> sanitize_resource_path(std::string_view text) {
  std::string path = strip_leading_slashes(trim_white_space(text));
  // An empty path is valid and distinct from a refused one: the URI builders then put in their
  // default resource.
  if (path.empty()) return path;
  if (path.find("..") != std::string::npos || path.find('?') != std::string::npos ||
      path.find('#') != std::string::npos) {
    return std::nullopt;
  }
  // Steps by whole characters, not bytes, so that white space and control characters encoded in
  // several bytes are recognised too.
  for (std::size_t at = 0; at < path.size();) {
    const Utf8Char c = decode_utf8_at(path, at);
    if (is_refused_path_char(c.code)) return std::nullopt;
    at += c.length;
  }
  return path;
}

std::optional<MdnsService> mdns_service_from(const ResolvedService& resolved) {
  MdnsService service;
  service.service_type = resolved.service_type;
  // 1. A private IPv4 address first, else any accepted address.
  const boost::asio::ip::address* chosen = nullptr;
  for (const auto& a : resolved.addresses) {
    if (a.is_v4() && is_private_lan_address(a)) {
      chosen = &a;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& a : resolved.addresses) {
      if (is_private_lan_address(a)) {
        chosen = &a;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  service.host = chosen->to_string();
  // 2. Port.
  if (resolved.port == 0) return std::nullopt;
  service.port = resolved.port;
  // 3. Resource path: scanners read "rs" first.
  const std::string_view type = resolved.service_type;
  const bool scanner = type.starts_with("_uscan") || type.starts_with("_scanner");
  std::string raw;
  // The prefix test also covers "_uscans". A value made of slashes alone counts as missing, so the
  // second key still gets its turn.
  for (const std::string_view key :
       scanner ? std::array<std::string_view, 2>{"rs", "rp"} : std::array<std::string_view, 2>{"rp", "rs"}) {
    if (auto value = resolved.txt.get(key)) {
      std::string rest = strip_leading_slashes(*value);
      if (!rest.empty()) {
        raw = std::move(rest);
        break;
      }
    }
  }
  auto path = sanitize_resource_path(raw);
  if (!path) return std::nullopt;
  service.resource_path = std::move(*path);
  // 5. Make and model.
  if (auto ty = resolved.txt.get("ty")) {
    service.make_and_model = strip_parentheses(std::move(*ty));
  } else if (auto product = resolved.txt.get("product")) {
    service.make_and_model = strip_parentheses(std::move(*product));
  }
  // 6. UUID.
  if (auto uuid = resolved.txt.get("UUID")) {
    service.device_uuid = normalize_uuid_urn(*uuid);
  }
  // 7. Instance name.
  std::string_view name = resolved.full_name;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  service.instance_name = std::string(name);
  return service;
}

// The instance name is left out on purpose of comparison: two names for the same type, address,
// port and path share one key.
std::string mdns_service_key(const MdnsService& service) {
  return service.service_type + "|" + service.host + ":" + std::to_string(service.port) + "|" +
         service.resource_path;
}

}  // namespace tolv
