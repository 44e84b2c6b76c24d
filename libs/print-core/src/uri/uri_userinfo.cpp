#include "print_core/uri/uri_userinfo.hpp"

#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

constexpr std::string_view kEsclWrapper = "escl://";

// "user:password@host" in a text that is no URL with "//" or an absolute path.
std::string strip_bare_userinfo(std::string_view trimmed, std::string_view wrapper, std::string_view text) {
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(trimmed);
  const auto colon = text.substr(0, at).rfind(':');
  if (colon == std::string_view::npos) return std::string(trimmed);
  const auto password = text.substr(colon + 1, at - colon - 1);
  if (password.empty() || text_has_whitespace(password)) return std::string(trimmed);
  if (colon == 0) return std::string(trimmed);
  // The user name runs back to the last white space, "/" or ":" before the colon.
  std::size_t user_start = 0;
  for (std::size_t pos = 0; pos < colon;) {
    const auto ch = decode_utf8_at(text, pos);
    pos += ch.length;
    // White space may be several bytes long in UTF-8, so the scan moves by code points and the
    // start is set after the whole character.
    if (is_white_space(ch.code) || ch.code == '/' || ch.code == ':') user_start = pos;
  }
  if (user_start >= colon) return std::string(trimmed);
  std::string out(wrapper);
  out.append(text.substr(0, user_start));
  out.append(text.substr(at + 1));
  return out;
}

}  // namespace

std::string redact_uri_userinfo(std::string_view input) {
  const std::string_view trimmed = trim_white_space(input);
  std::string_view wrapper;
  std::string_view text = trimmed;
  if (starts_with_ascii_ci(trimmed, kEsclWrapper)) {
    wrapper = trimmed.substr(0, kEsclWrapper.size());
    text = trimmed.substr(kEsclWrapper.size());
  }

  if (auto url = Url::parse(text)) {
    const std::string href = url->href();
    const std::size_t after_colon = url->scheme().size() + 1;
    // "admin:pw@host" also parses, with "admin" as scheme and an opaque path. Requiring "/" after
    // the colon sends such text on to the bare form below.
    if (after_colon < href.size() && href[after_colon] == '/') {
      if (!url->has_credentials()) return std::string(trimmed);
      url->clear_username();
      url->remove_password();
      return std::string(wrapper) + url->href();
    }
  }

  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return strip_bare_userinfo(trimmed, wrapper, text);
  const auto authority_start = scheme_end + 3;
  const auto authority_end = text.find_first_of("/?#", authority_start);
  const auto authority =
      text.substr(authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                           : authority_end - authority_start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(trimmed);
  std::string out(wrapper);
  out.append(text.substr(0, authority_start));
  out.append(text.substr(authority_start + at + 1));
  return out;
}

}  // namespace tolv
