#pragma once
// The two URLs of native sign-in: the sign-in URL a page asks the shell to open, and the
// callback URL of the application's scheme that the browser comes back with.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace quorvane::oauth {

inline constexpr std::size_t k_state_length = 22;      // base64url of 16 bytes
inline constexpr std::size_t k_challenge_length = 43;  // base64url of 32 bytes, also a `code`
inline constexpr std::size_t k_max_sign_in_url_bytes = 512;
inline constexpr std::size_t k_max_locale_length = 35;

// Exactly `length` bytes, each an ASCII letter, digit, "-" or "_" (RFC 4648 base64url, no "=").
[[nodiscard]] bool is_urlsafe_token(std::string_view text, std::size_t length);
// A URL-safe token of a `state`'s length.
[[nodiscard]] bool is_urlsafe(std::string_view text);

// A locale segment shaped like a language tag: at most 35 characters, groups of 2 to 8 ASCII
// letters or digits joined by single "-".
[[nodiscard]] bool is_locale_segment(std::string_view text);

struct SignInUrl {
    url::Url url;       // as parsed; its serialisation is what the browser gets
    std::string state;
};

// Checks a page's sign-in URL against the dashboard's origin: length (on the raw text), syntax,
// origin, "/" locale "/auth/native-bridge" path, no fragment, and a query of exactly `state`,
// `provider` ("discord" or "google") and `challenge`, once each.
[[nodiscard]] std::optional<SignInUrl> check_sign_in_url(std::string_view text,
                                                         const url::Url& dashboard);

// Checks a callback URL: `scheme` "://auth" with no port, credentials, path or fragment, and a
// query of `state` with exactly one of `code` or `error=auth_failed`. Its `state` when accepted.
[[nodiscard]] std::optional<std::string> check_callback_url(const url::Url& url,
                                                            std::string_view scheme);

}  // namespace quorvane::oauth
