#include "print_core/escl/address.hpp"

#include <string>

#include "escl/literal_guard.hpp"
#include "escl/text.hpp"
#include "print_core/escl/xml_walk.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

ErrorRecord address_error(std::string_view message, std::string detail) {
  return error_record_with_detail(ErrorKind::BadAddressOrClient, message, std::move(detail));
}

}  // namespace

std::string strip_escl_scheme(std::string_view address) {
  std::string_view text = escl_detail::trim_ascii(address);
  if (text.size() > 6 && ascii_lowercase(text.substr(0, 7)) == "escl://") text.remove_prefix(7);
  return std::string(text);
}

Result<std::string> escl_endpoint_url(std::string_view base_address, std::string_view resource) {
  auto parsed = Url::parse(strip_escl_scheme(base_address));
  if (!parsed)
    return fail(address_error("Invalid eSCL scanner URI.", std::string(url_error_text(parsed.error()))));
  const Url& url = *parsed;

  if (const auto& host = url.host();
      host && (host->kind == UrlHostKind::Ipv4 || host->kind == UrlHostKind::Ipv6)) {
    if (escl_detail::is_forbidden_host(*host)) {
      const bool v4 = host->kind == UrlHostKind::Ipv4;
      std::string shown = host->text;
      if (!v4 && shown.size() >= 2 && shown.front() == '[') shown = shown.substr(1, shown.size() - 2);
      // The address's usual text shows a mapped IPv4 address dotted, where the URL form is hex.
      const auto& s = host->ipv6;
      if (!v4 && s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0xFFFF) {
        shown = "::ffff:" + std::to_string(s[6] >> 8) + "." + std::to_string(s[6] & 0xFF) + "." +
                std::to_string(s[7] >> 8) + "." + std::to_string(s[7] & 0xFF);
      }
      return fail(
          address_error("Refused to connect to a reserved or forbidden IP address.",
                        std::string(v4 ? "forbidden IPv4 literal " : "forbidden IPv6 literal ") + shown));
    }
  }
  if (url.scheme() != "http" && url.scheme() != "https") {
    return fail(address_error("eSCL scanner address must use http:// or https://.",
                              "unsupported eSCL scheme " + url.scheme()));
  }
  if (url.port() == 0)
    return fail(address_error("eSCL scanner port must be between 1 and 65535.", "eSCL port 0"));

  // Rebuilt from its parts, which drops user information, query and fragment.
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string_view name = resource;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string joined = url.scheme() + "://" + url.host_text().value_or("");
  if (url.port()) joined += ":" + std::to_string(*url.port());
  joined += path + "/" + std::string(name);
  auto rebuilt = Url::parse(joined);
  if (!rebuilt)
    return fail(address_error("Invalid eSCL scanner URI.", std::string(url_error_text(rebuilt.error()))));
  return rebuilt->href();
}

}  // namespace tolv
