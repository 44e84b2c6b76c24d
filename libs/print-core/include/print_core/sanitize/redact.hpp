// Redaction of credentials in free text (error chains, tool output, headers) before the text
// leaves the back end: every piece that names or carries a secret becomes "[redacted]".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

inline constexpr std::string_view kRedacted = "[redacted]";

// Credential key names; the order decides after which name a value is looked for.
inline constexpr std::array<std::string_view, 21> secret_key_names = {
    "authorization", "proxy-authorization",
    "cookie",        "set-cookie",
    "password",      "job-password",
    "job_password",  "user_password",
    "passwd",        "token",
    "access_token",  "refresh_token",
    "auth_token",    "secret",
    "client_secret", "api_key",
    "api-key",       "x-api-key",
    "apikey",        "otp",
    "pin",
};

// Splits the text at white space, redacts credential pieces and the pieces that follow a
// credential's name (also inside quotes that span pieces, cookie and digest parameter lists),
// joins the pieces with single spaces and cuts the result to `max_chars` characters.
std::string redact_secrets(std::string_view text, std::size_t max_chars);

// The quote character when the value opens a quotation that does not close within it.
std::optional<char> open_quote_of_value(std::string_view value);

// True when the text ends with `quote` and an even number of backslashes stands before it.
bool ends_with_unescaped_quote(std::string_view text, char quote);

}  // namespace tolv
