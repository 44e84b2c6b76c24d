// The basic URL parser of the WHATWG URL Standard (without state overrides) and the URL
// serialiser. The input is handled as UTF-8 bytes: every byte above 0x7E is in every encode
// set, so encoding byte by byte equals encoding code point by code point.
#include "print_core/uri/url.hpp"

#include <string>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/percent_encoding.hpp"

namespace tolv {
namespace {

// Lies outside the byte values 0 to 255, so a NUL byte in the input is not taken for the end.
constexpr int kEof = -1;

// Takes an int so that kEof can be passed, for which it returns false.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Accepts "C|" as well as "C:"; the Path state rewrites the first form to the second.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The third character must end the segment: "C:/x" qualifies, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path encoding leaves "%" alone, so an escaped dot reaches this test as written and must count as
// a dot.
bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const auto l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The part of the URL that the next byte belongs to; UrlParser::run moves between these values.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Holds one parse: run fills url_ and moves it out at the end, so an object serves for one call.
// The base is borrowed and must live until run returns; it is null when there is none.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url, UrlError> run();

 private:
  // Positions before and after the input give kEof, so looking ahead with p + 1 needs no check.
  // The cast keeps bytes above 0x7F from turning negative and matching kEof.
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) < input_.size()
               ? std::string_view(input_).substr(static_cast<std::size_t>(i))
               : std::string_view();
  }
  // Reads the scheme of the URL being built, so its answer counts only once that scheme is set.
  bool special() const { return is_special_scheme(url_.scheme_); }
  // For file URLs a lone drive letter stays, so ".." cannot climb above "C:". An empty path is
  // left empty.
  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  std::string input_;
  const Url* base_;
  Url url_;
};

// Handles one byte per turn. A state that wants its successor to see the same byte steps p back,
// which the loop's increment then undoes. The end of input is handled as a value too, so a state
// can finish its part and pass kEof on to the next.
Result<Url, UrlError> UrlParser::run() {
  State state = State::SchemeStart;
  // Collects the text of the current part; states clear it before another part uses it, except
  // where a drive letter is passed on to Path.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t p = 0;

  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          // The scheme must be stored before special() is asked below.
          url_.scheme_ = std::move(buffer);
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // With no slash after the colon the rest is opaque, as in "mailto:a", and is not split
            // into segments.
            url_.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme was none, as in "a/b". The increment brings p to 0 and the
          // input is read again as a relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return fail(UrlError::MissingScheme);
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // fragment.
        if (base_->has_opaque_path() && c != '#') return fail(UrlError::BaseHasOpaquePath);
        if (base_->has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          // The Query and Fragment states append through the optional, so it must hold a string
          // before either is entered. This also keeps an empty but present part distinct from an
          // absent one.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything but the fragment is inherited first and then overridden. An empty reference
          // stops here and repeats the base.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // "/x" keeps the authority of the base but starts a new path.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A further "@" shows that the earlier one belonged to the credentials. In "a@b@h" the
          // user name is first "a", then "%40b" is appended to give "a%40b"; the Userinfo set does
          // not encode "%", so the escape survives.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // The first colon alone divides name from password; the flag outlasts this loop, so
            // later colons are encoded into the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url_.password_ : url_.username_,
                                  std::string_view(&b, 1), PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlError::MissingHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlError::MissingHost);
          auto host = parse_url_host(buffer, !special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return fail(UrlError::MissingHost);
          auto host = parse_url_host(buffer, !special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing after each digit keeps a long number from wrapping around into the valid
              // range.
              if (port > 65535) return fail(UrlError::PortOutOfRange);
            }
            const auto default_port = special_scheme_default_port(url_.scheme_);
            if (default_port && *default_port == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(UrlError::InvalidPort);
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = UrlHost{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that starts with a drive letter replaces the whole base path instead of
            // its last segment.
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(remaining_from(p)) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The buffer is not cleared here, so the Path state continues the segment from it.
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_ = UrlHost{};
            state = State::PathStart;
          } else {
            auto host = parse_url_host(buffer, false);
            if (!host) return fail(host.error());
            if (host->text == "localhost") host = UrlHost{};
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // A ".." at the end leaves an empty segment behind: "/a/.." becomes "/", not an empty
          // path. When a slash follows, the next segment takes that place.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url_.segments_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          const char b = static_cast<char>(c);
          percent_encode_append(buffer, std::string_view(&b, 1), PercentEncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          const char b = static_cast<char>(c);
          // Only controls and non-ASCII bytes are encoded, so spaces and quotes stay as written in
          // an opaque path.
          percent_encode_append(*url_.opaque_path_, std::string_view(&b, 1), PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // Special schemes also encode the apostrophe, so the choice of set depends on the
          // scheme.
          percent_encode_append(*url_.query_, buffer,
                                special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          const char b = static_cast<char>(c);
          percent_encode_append(*url_.fragment_, std::string_view(&b, 1), PercentEncodeSet::Fragment);
        }
        break;
    }
    // A state that stepped back at the end of input leaves p below the size, so the loop runs
    // again and the next state sees kEof as well.
    if (p >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

// Printing schemes such as ipp and socket are not special: their hosts are parsed as opaque, a
// backslash is no separator, and no default port is dropped.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> special_scheme_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The cleaned copy is passed by value, so the result does not refer to the input. The base, when
// given, is read during the call only.
Result<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // Ill-formed UTF-8 reads as U+FFFD, as it would arrive from a UTF-16 string.
  return UrlParser(to_valid_utf8(cleaned), base).run();
}

// The address of the local base may be passed because parsing finishes before this function
// returns. A base that does not parse is reported as the error, and the input is then not looked
// at.
Result<Url, UrlError> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return parsed_base;
  return parse(input, &*parsed_base);
}

std::optional<std::string> Url::host_text() const {
  if (!host_) return std::nullopt;
  return host_->text;
}

std::optional<UrlHostKind> Url::host_kind() const {
  if (!host_) return std::nullopt;
  return host_->kind;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return special_scheme_default_port(scheme_);
}

// Each segment is written after a slash, so the segments "a" and "" give "/a/", and no segments
// give an empty text.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host_->text;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "sc:/.//x" from reading back as a URL with host "x".
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) out += "#" + *fragment_;
  return out;
}

}  // namespace tolv
