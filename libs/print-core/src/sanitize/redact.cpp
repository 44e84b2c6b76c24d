/*
 * Hides credentials in free text by replacing whole whitespace-separated pieces with a marker.
 * redact_secrets splits the text, asks one Redactor about each piece in order, joins the results
 * with single spaces and truncates last. A key, its scheme and its value often stand in separate
 * pieces, so the Redactor carries its mode from one piece to the next. It must therefore see the
 * pieces in text order and start fresh for each text. The quote helpers decide whether a quoted
 * value ends in its own piece or runs on.
 */
#include "print_core/sanitize/redact.hpp"

#include <algorithm>

#include "print_core/sanitize/text_limits.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

enum class RedactMode {
  Normal,
  ValueNext,   // the next piece is a credential
  SchemeNext,  // the next piece is an authorization scheme or credential, one more may follow
  ParamList,   // inside a cookie or digest parameter list
  InQuote,     // inside a quoted credential that spans pieces
};

// Key and value separators in the order they are tried; the third (a JSON member with a
// quoted value) only marks a credential and never fixes where its value starts.
constexpr std::array<std::string_view, 4> kSeparators = {"=", ":", "\":\"", "\":"};
// Leaves out the form that includes the opening quote: open_quote_of_value has to find that quote
// at the start of the value.
constexpr std::array<std::string_view, 3> kValueSeparators = {"=", ":", "\":"};
constexpr std::array<std::string_view, 7> kKeySuffixes = {"password", "passwd",  "secret", "token",
                                                          "api_key",  "api-key", "apikey"};
constexpr std::string_view kEdgePunctuation = "\"'(),;[]{}";
constexpr std::string_view kClosingPunctuation = "),;]}";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string_view trim_trailing(std::string_view s, std::string_view chars) {
  const auto last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

bool is_secret_name(std::string_view key) {
  return std::find(secret_key_names.begin(), secret_key_names.end(), key) != secret_key_names.end();
}

bool has_secret_suffix(std::string_view key) {
  for (const auto suffix : kKeySuffixes) {
    // Strictly longer, so that a character exists before the suffix: "db_password" matches through
    // its '_', "mypassword" does not, and a bare "password" is left to is_secret_name.
    if (key.size() > suffix.size() && key.ends_with(suffix)) {
      const char before = key[key.size() - suffix.size() - 1];
      if (before == '-' || before == '_') return true;
    }
  }
  return false;
}

// The offset just after the first occurrence of `name` directly followed by `separator`.
std::size_t find_after(std::string_view low, std::string_view name, std::string_view separator) {
  // Retries one byte further on when the separator does not follow: for "token" and "=",
  // "token-token=x" fails at 0, matches at 6 and gives 12.
  for (auto at = low.find(name); at != std::string_view::npos; at = low.find(name, at + 1)) {
    if (low.substr(at + name.size()).starts_with(separator)) return at + name.size() + separator.size();
  }
  return std::string_view::npos;
}

bool names_secret_with_separator(std::string_view low) {
  for (const auto name : secret_key_names) {
    for (const auto separator : kSeparators) {
      if (find_after(low, name, separator) != std::string_view::npos) return true;
    }
  }
  return false;
}

// Where the value of a "name=value" piece starts, or npos when the piece has no value.
std::size_t value_start(std::string_view low) {
  for (const auto name : secret_key_names) {
    for (const auto separator : kValueSeparators) {
      if (const auto at = find_after(low, name, separator); at != std::string_view::npos) return at;
    }
  }
  // Without a listed name, the value is taken to start after the first ':' or '='.
  const auto at = low.find_first_of(":=");
  return at == std::string_view::npos ? std::string_view::npos : at + 1;
}

struct Redactor {
  RedactMode mode = RedactMode::Normal;
  char quote = 0;
  RedactMode resume = RedactMode::Normal;

  // Returns true when the piece is to be redacted, and moves to the next mode.
  bool piece(std::string_view piece) {
    const std::string low = ascii_lowercase(piece);
    const std::string_view core = trim_chars(low, kEdgePunctuation);
    switch (mode) {
      case RedactMode::InQuote:
        // Closing punctuation is dropped first, so that `abc",` still closes the quote. Until a
        // closing quote comes, each piece is redacted, if need be to the end of the text.
        if (ends_with_unescaped_quote(trim_trailing(piece, kClosingPunctuation), quote)) {
          mode = resume;
          resume = RedactMode::Normal;
        }
        return true;
      case RedactMode::ValueNext:
      case RedactMode::SchemeNext:
        // A separator standing alone stays visible and keeps the mode, so that "key = value" still
        // hides the value.
        if (core == ":" || core == "=") return false;
        if (mode == RedactMode::SchemeNext && core == "digest") {
          mode = RedactMode::ParamList;
        } else if (const auto q = open_quote_of_value(piece)) {
          enter_quote(*q, RedactMode::Normal);
        } else {
          // After "Authorization:", the piece "Basic" moves on to ValueNext and the credential
          // behind it to Normal, so both are hidden.
          mode = mode == RedactMode::SchemeNext ? RedactMode::ValueNext : RedactMode::Normal;
        }
        return true;
      case RedactMode::ParamList:
        if (contains(low, "=") || low.ends_with(',') || low.ends_with(';')) {
          // A quoted parameter may contain spaces: `realm="my` enters the quote, and `realm",`
          // closes it and resumes the list.
          if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            if (const auto q = open_quote_of_value(piece.substr(eq + 1)))
              enter_quote(*q, RedactMode::ParamList);
          }
          return true;
        }
        mode = RedactMode::Normal;
        return normal(piece, low, core);
      case RedactMode::Normal:
        return normal(piece, low, core);
    }
    return true;
  }

  void enter_quote(char q, RedactMode resume_to) {
    mode = RedactMode::InQuote;
    quote = q;
    resume = resume_to;
  }

  bool normal(std::string_view piece, std::string_view low, std::string_view core) {
    // Reduces the forms of a key to its bare name: `"password":` has lost its first quote in core
    // and loses `":` here.
    const std::string_view key = trim_trailing(core, "\"':=");
    if (key == "basic" || key == "bearer") {
      mode = RedactMode::ValueNext;
      return true;
    }
    if (key == "cookie" || key == "set-cookie") {
      mode = RedactMode::ParamList;
      return true;
    }
    if (key == "authorization" || key == "proxy-authorization") {
      mode = RedactMode::SchemeNext;
      return true;
    }
    // No separator is required: in "db_password hunter2" both pieces are redacted.
    if (is_secret_name(key) || has_secret_suffix(key)) {
      mode = RedactMode::ValueNext;
      return true;
    }
    // Here key and value may share one piece, or the piece is a URL with user information before
    // an '@'.
    if (names_secret_with_separator(low) || contains(low, "bearer") ||
        (contains(low, "://") && contains(low, "@"))) {
      mode = after_credential_piece(piece, low, core);
      return true;
    }
    mode = RedactMode::Normal;
    return false;
  }

  // Decides whether the credential goes on in the next piece. The caller stores the returned mode;
  // only the quote fields are set here.
  RedactMode after_credential_piece(std::string_view piece, std::string_view low, std::string_view core) {
    if (contains(low, "cookie:") || contains(low, "set-cookie:") || contains(low, "\"cookie\":") ||
        contains(low, "\"set-cookie\":")) {
      return RedactMode::ParamList;
    }
    if (core.ends_with("digest")) return RedactMode::ParamList;
    // Offsets found in low also fit piece, because ASCII lowercasing keeps the byte length. The
    // quote test precedes the scheme test: `"authorization":"Bearer` has to hide everything up to
    // the closing quote, not just one more piece.
    if (const auto start = value_start(low); start != std::string_view::npos) {
      if (const auto q = open_quote_of_value(piece.substr(start))) {
        quote = *q;
        resume = RedactMode::Normal;
        return RedactMode::InQuote;
      }
    }
    if (core.ends_with("basic") || core.ends_with("bearer") || core.ends_with("ntlm") ||
        core.ends_with("negotiate") || piece.ends_with(':') || piece.ends_with('=') ||
        (piece.size() > 1 && piece.ends_with("\":"))) {
      return RedactMode::ValueNext;
    }
    return RedactMode::Normal;
  }
};

}  // namespace

// Returns the quote character only when the value opens a quote that this piece does not close.
// Opening brackets and a "Some(" wrapper are skipped first.
std::optional<char> open_quote_of_value(std::string_view value) {
  while (!value.empty() && (value.front() == '(' || value.front() == '[' || value.front() == '{')) {
    value.remove_prefix(1);
  }
  if (value.starts_with("Some(")) {
    if (value.size() == 5) return std::nullopt;
    value.remove_prefix(5);
  }
  if (value.empty() || (value.front() != '\'' && value.front() != '"')) return std::nullopt;
  const char q = value.front();
  // The opening quote is left out of the test, otherwise a lone `"` would count as its own closing
  // quote.
  if (ends_with_unescaped_quote(trim_trailing(value.substr(1), kClosingPunctuation), q)) return std::nullopt;
  return q;
}

bool ends_with_unescaped_quote(std::string_view text, char quote) {
  if (text.empty() || text.back() != quote) return false;
  std::size_t backslashes = 0;
  for (std::size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
  // An odd run of backslashes escapes the quote: `a\"` stays open, while `a\\"` ends in an escaped
  // backslash and closes.
  return backslashes % 2 == 0;
}

std::string redact_secrets(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars + 32));
  Redactor redactor;
  for (const auto piece : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    if (redactor.piece(piece)) {
      out += kRedacted;
    } else {
      out += piece;
    }
  }
  // Truncation follows redaction so that the modes are decided on whole pieces; the limit counts
  // the markers too.
  return truncate_to_chars(out, max_chars);
}

}  // namespace tolv
