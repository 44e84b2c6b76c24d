// The URL parser of the WHATWG URL Standard, as every device address of the system is read.
// No packaged library offers it here, so it is the project's own. Domains of special URLs are
// ASCII lower-cased and checked for forbidden code points, "xn--" labels must decode;
// non-ASCII domains (which would need IDNA mapping) are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/result.hpp"

namespace tolv {

enum class UrlError : std::uint8_t {
  MissingScheme,         // a relative reference without a usable base
  BaseHasOpaquePath,     // a relative reference against a base such as "mailto:x"
  MissingHost,           // a special URL or one with credentials or a port but no host
  InvalidPort,           // a port that is not a decimal number
  PortOutOfRange,        // a port above 65535
  InvalidIpv4,           // a host that ends in a number but is no IPv4 address
  InvalidIpv6,           // a bracketed host that is no IPv6 address
  InvalidHostCharacter,  // a forbidden code point in a host
  InvalidDomain,         // a domain that UTS #46 processing refuses
  InvalidPunycode,       // an "xn--" label that does not decode to a valid label
  NotLocalFile,          // no "file:" URL, or one that names no local path
};

// A short English phrase for messages and details, for example "invalid port number".
std::string_view url_error_text(UrlError error);

enum class UrlHostKind : std::uint8_t {
  Domain,  // a special URL's host name, lower-cased
  Ipv4,
  Ipv6,    // serialised in square brackets
  Opaque,  // the host of a non-special URL, kept as written (percent-encoded)
  Empty,   // "file:///x" or "ipp:///x"
};

struct UrlHost {
  UrlHostKind kind = UrlHostKind::Empty;
  std::string text;                     // the serialised host (IPv6 with brackets)
  std::uint32_t ipv4 = 0;               // the address when kind is Ipv4
  std::array<std::uint16_t, 8> ipv6{};  // the pieces when kind is Ipv6

  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

// The host parser of the standard on its own; `opaque` is true for non-special schemes.
Result<UrlHost, UrlError> parse_url_host(std::string_view input, bool opaque);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21); none for
// "file" and every non-special scheme.
std::optional<std::uint16_t> special_scheme_default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  // Parses an absolute URL or, with a base, a relative reference resolved against it.
  static Result<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url, UrlError> parse(std::string_view input, std::string_view base);

  // The whole URL in the standard's serialisation.
  std::string href() const;
  std::string href_without_fragment() const;

  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  bool is_special() const { return is_special_scheme(scheme_); }

  const std::string& username() const { return username_; }  // percent-encoded
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  void clear_username() { username_.clear(); }
  void remove_password() { password_.clear(); }

  bool has_host() const { return host_.has_value(); }
  const std::optional<UrlHost>& host() const { return host_; }
  // The serialised host, absent when the URL has none ("mailto:x", "sc:/x").
  std::optional<std::string> host_text() const;
  std::optional<UrlHostKind> host_kind() const;

  // The port as written; absent when none was written or it was the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_default() const;

  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The serialised path ("/a/b", "" for an empty non-special path, the opaque path itself).
  std::string path() const;
  // The path segments; empty when the path is opaque.
  const std::vector<std::string>& path_segments() const { return segments_; }

  // Query and fragment without their "?" and "#"; absent when the URL has none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<UrlHost> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace tolv
