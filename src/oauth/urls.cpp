#include "oauth/urls.hpp"

#include <algorithm>

#include "rules/main_window.hpp"

namespace quorvane::oauth {

namespace {

constexpr std::string_view k_bridge_path = "/auth/native-bridge";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_urlsafe_token(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::ranges::all_of(text, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_urlsafe(std::string_view text) { return is_urlsafe_token(text, k_state_length); }

bool is_locale_segment(std::string_view text) {
    if (text.empty() || text.size() > k_max_locale_length) return false;
    std::size_t group = 0;
    for (char c : text) {
        if (c == '-') {
            if (group < 2) return false;
            group = 0;
        } else if (is_ascii_alnum(c)) {
            if (++group > 8) return false;
        } else {
            return false;
        }
    }
    return group >= 2;
}

std::optional<SignInUrl> check_sign_in_url(std::string_view text, const url::Url& dashboard) {
    // 1. Length, on the page's text before parsing.
    if (text.size() > k_max_sign_in_url_bytes) return std::nullopt;
    // 2. Syntax.
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    // 3. Origin: the navigation rule of the main window.
    if (!allows_navigation(dashboard, *parsed)) return std::nullopt;
    // 4. Path "/" locale "/auth/native-bridge", then the locale segment's shape.
    const std::string path = parsed->pathname();
    if (parsed->has_opaque_path() || !path.starts_with('/') || !path.ends_with(k_bridge_path) ||
        path.size() < 1 + k_bridge_path.size())
        return std::nullopt;
    const std::string_view locale =
        std::string_view(path).substr(1, path.size() - 1 - k_bridge_path.size());
    if (!is_locale_segment(locale)) return std::nullopt;
    // 5. No fragment, not even an empty one.
    if (parsed->fragment()) return std::nullopt;
    // 6. The query: exactly state, provider and challenge, once each.
    const auto query = parsed->query();
    if (!query) return std::nullopt;
    std::optional<std::string> state, provider, challenge;
    for (auto& [key, value] : url::parse_form_urlencoded(*query)) {
        if (key == "state") {
            if (state || !is_urlsafe_token(value, k_state_length)) return std::nullopt;
            state = std::move(value);
        } else if (key == "provider") {
            if (provider || (value != "discord" && value != "google")) return std::nullopt;
            provider = std::move(value);
        } else if (key == "challenge") {
            if (challenge || !is_urlsafe_token(value, k_challenge_length)) return std::nullopt;
            challenge = std::move(value);
        } else {
            return std::nullopt;
        }
    }
    if (!state || !provider || !challenge) return std::nullopt;
    return SignInUrl{std::move(*parsed), std::move(*state)};
}

std::optional<std::string> check_callback_url(const url::Url& url, std::string_view scheme) {
    // The parser lowercases the URL's scheme; the configured one is matched in the same form.
    if (!std::ranges::equal(url.scheme(), scheme, [](char a, char b) { return a == ascii_lower(b); }))
        return std::nullopt;
    if (!url.has_host() || url.hostname() != "auth") return std::nullopt;
    // Nothing between the host and the "?".
    if (url.has_opaque_path() || !url.pathname().empty()) return std::nullopt;
    if (url.port_number()) return std::nullopt;
    if (url.fragment()) return std::nullopt;
    if (!url.username().empty() || !url.password().empty()) return std::nullopt;
    const auto query = url.query();
    if (!query) return std::nullopt;
    std::optional<std::string> state;
    bool code = false, error = false;
    for (auto& [key, value] : url::parse_form_urlencoded(*query)) {
        if (key == "state") {
            if (state || !is_urlsafe_token(value, k_state_length)) return std::nullopt;
            state = std::move(value);
        } else if (key == "code") {
            if (code || error || !is_urlsafe_token(value, k_challenge_length)) return std::nullopt;
            code = true;
        } else if (key == "error") {
            if (error || code || value != "auth_failed") return std::nullopt;
            error = true;
        } else {
            return std::nullopt;
        }
    }
    if (!state || !(code || error)) return std::nullopt;
    return state;
}

}  // namespace quorvane::oauth
