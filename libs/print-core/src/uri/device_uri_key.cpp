/*
 * Reduces the different spellings of a device address to one comparable key. normalize_device_uri
 * parses the text as a URL and rebuilds it from scheme, host, non-default port and path, which
 * leaves out credentials, query and fragment; text that names no endpoint is redacted and
 * lower-cased instead. route_key puts an adapter name before that key. Separate functions reduce
 * UUID and DNS-SD references, and the scheme helpers classify a URI by its prefix or give a port.
 */
#include "print_core/uri/device_uri_key.hpp"

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/percent_encoding.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

char upper_hex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

// Decodes an escape only when it stands for an unreserved character and upper-cases the digits of
// the others: "%7e" becomes "~", "%2f" becomes "%2F". Decoding "%2F" would add a path separator
// and so change what the path means. A "%" without two hex digits is copied as it is.
std::string normalize_escapes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && is_ascii_hex_digit(path[i + 1]) &&
        is_ascii_hex_digit(path[i + 2])) {
      const char decoded =
          static_cast<char>(hex_digit_value(path[i + 1]) * 16 + hex_digit_value(path[i + 2]));
      if (is_unreserved(decoded)) {
        out += decoded;
      } else {
        out += '%';
        out += upper_hex(path[i + 1]);
        out += upper_hex(path[i + 2]);
      }
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::string system_queue_key(const Url& url) {
  std::string key = "system://" + ascii_lowercase(url.host_text().value_or(""));
  const std::string path = url.path();
  std::string_view name = path;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (!name.empty()) {
    key += '/';
    key += name;
  }
  return key;
}

bool needs_domain_mapping(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return true;  // opaque hosts escape non-ASCII bytes
  const std::string lowered = ascii_lowercase(host);
  return lowered.rfind("xn--", 0) == 0 || lowered.find(".xn--") != std::string::npos;
}

}  // namespace

std::string normalize_device_uri(std::string_view uri) {
  std::string_view text = trim_white_space(uri);
  if (text.empty()) return {};
  // These texts return before any lower-casing, so their case is kept.
  if (starts_with_ascii_ci(text, "scanimage:")) return redact_uri_userinfo(text);
  // The wrapper is dropped so that the address inside it gives the same key with or without it.
  if (starts_with_ascii_ci(text, "escl://")) text.remove_prefix(7);

  const auto url = Url::parse(text);
  // Redaction comes first because a text that did not parse may still hold a user name and
  // password.
  const auto fallback = [&] { return ascii_lowercase(redact_uri_userinfo(text)); };
  if (!url) return fallback();

  std::string scheme = url->scheme();
  // Both spellings name one protocol; the change must precede the port lookup and the building of
  // the key.
  if (scheme == "lpr") scheme = "lpd";
  if (scheme == "system") return system_queue_key(*url);
  // An empty host ("ipp:///x") names no endpoint either.
  if (!url->has_host() || url->host()->text.empty()) return fallback();

  std::string_view host_view = url->host()->text;
  // Hosts of schemes such as ipp stay as written; one outside ASCII or with an "xn--" label
  // takes its ASCII domain form, so that every spelling of the name gives one key.
  std::string domain;
  if (url->host()->kind == UrlHostKind::Opaque && needs_domain_mapping(host_view)) {
    if (auto mapped = parse_url_host(host_view, false); mapped && mapped->kind == UrlHostKind::Domain) {
      // The mapped text is moved into a string that outlives this block, since host_view keeps
      // pointing at it. If mapping fails, the host stays as written.
      domain = std::move(mapped->text);
      host_view = domain;
    }
  }
  while (!host_view.empty() && host_view.back() == '.') host_view.remove_suffix(1);
  std::string host = ascii_lowercase(host_view);
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";

  std::string key = scheme + "://" + host;
  // The URL parser has already dropped the default ports of http and https, but it knows none for
  // ipp, socket or lpd, so those are compared here.
  if (const auto port = url->port()) {
    const auto default_port = default_port_for_scheme(scheme);
    if (!default_port || *default_port != *port) key += ":" + std::to_string(*port);
  }

  std::string path = url->path();
  if (path.empty()) {
    path = "/";
  } else {
    path = normalize_escapes(path);
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
  }
  return key + path;
}

// The adapter name goes in unchanged, so its case and spacing count when keys are compared.
std::string route_key(std::string_view adapter_display_name, std::string_view uri) {
  std::string key(adapter_display_name);
  key += '|';
  key += normalize_device_uri(uri);
  return key;
}

// Removes "urn:uuid:" and then a possible further "uuid:", so " URN:UUID:ABC-1 " gives "abc-1".
// Lower-casing first lets the prefix tests be exact. What remains is not checked for UUID length
// or digits; it is refused when empty or when it holds a colon or space, and a semicolon anywhere
// refuses the input.
std::optional<std::string> normalize_uuid_urn(std::string_view input) {
  const std::string_view trimmed = trim_white_space(input);
  if (trimmed.empty()) return std::nullopt;
  const std::string text = ascii_lowercase(trimmed);
  if (text.find(';') != std::string::npos) return std::nullopt;
  std::string_view rest = text;
  if (rest.starts_with("urn:uuid:")) {
    rest.remove_prefix(9);
    rest = trim_white_space(rest);
  }
  if (rest.starts_with("uuid:")) {
    rest.remove_prefix(5);
    rest = trim_white_space(rest);
  }
  if (rest.empty() || rest.find(':') != std::string_view::npos || rest.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::optional<DnssdServiceRef> normalize_dnssd_uri(std::string_view uri) {
  std::string_view text = trim_white_space(uri);
  if (text.starts_with("dnssd://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("mdns://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::optional<std::string_view> query;
  // The query is cut off before decoding, so an escaped "%3F" inside the name does not start one.
  if (const auto q = text.find('?'); q != std::string_view::npos) {
    query = text.substr(q + 1);
    text = text.substr(0, q);
  }
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const std::string decoded = percent_decode(text);
  if (!is_valid_utf8(decoded)) return std::nullopt;
  std::string_view name = trim_white_space(decoded);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;

  DnssdServiceRef ref;
  ref.service_name = ascii_lowercase(name);
  const auto type_start = ref.service_name.find("._");
  // Without "._" the search gives npos, and the whole name becomes the instance.
  ref.instance = std::string(trim_white_space(std::string_view(ref.service_name).substr(0, type_start)));
  if (query) {
    std::string_view rest = *query;
    for (;;) {
      const auto amp = rest.find('&');
      const std::string_view part = rest.substr(0, amp);
      if (const auto eq = part.find('='); eq != std::string_view::npos) {
        if (ascii_lowercase(part.substr(0, eq)) == "uuid") {
          // Decoding follows the split at "&" and "=", so escaped separators stay part of the
          // value. A later uuid parameter replaces an earlier one.
          ref.uuid = normalize_uuid_urn(to_valid_utf8(percent_decode(part.substr(eq + 1))));
        }
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return ref;
}

bool uri_has_tls_scheme(std::string_view uri) {
  return starts_with_ascii_ci(uri, "ipps://") || starts_with_ascii_ci(uri, "https://");
}

// Not the opposite of uri_has_tls_scheme: a scheme in neither list makes both return false.
bool uri_has_plaintext_scheme(std::string_view uri) {
  for (std::string_view prefix : {"ipp://", "http://", "socket://", "lpd://", "lpr://"}) {
    if (starts_with_ascii_ci(uri, prefix)) return true;
  }
  return false;
}

// Compares exactly, so the scheme must already be in lower case.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
  if (scheme == "ipp" || scheme == "ipps") return 631;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socket") return 9100;
  if (scheme == "lpd" || scheme == "lpr") return 515;
  return std::nullopt;
}

}  // namespace tolv
