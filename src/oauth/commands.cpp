#include "oauth/commands.hpp"

#include "rules/main_window.hpp"

namespace quorvane::oauth {

std::string_view message(OAuthError error) {
    switch (error) {
        case OAuthError::UnavailableInWindow:
            return "Native OAuth is unavailable in this window";
        case OAuthError::InvalidSignInUrl:
            return "Invalid native sign-in URL";
        case OAuthError::CallbacksUnavailable:
            return "Native sign-in callbacks are unavailable";
        case OAuthError::BrowserFailed:
            return "Could not open the system browser";
        case OAuthError::InvalidState:
            return "Invalid native sign-in state";
    }
    return "Native OAuth is unavailable in this window";
}

std::expected<void, OAuthError> check_auth_webview(const platform::Window& window) {
    const url::Url& dashboard = dashboard_url_or_die();
    if (window.label() != k_main_window_label) return std::unexpected(OAuthError::UnavailableInWindow);
    auto page = window.current_url();
    if (!page || !allows_navigation(dashboard, *page))
        return std::unexpected(OAuthError::UnavailableInWindow);
    return {};
}

std::expected<void, OAuthError> open_native_oauth(platform::AppHandle& app, std::string_view url,
                                                  const platform::Window& window,
                                                  PendingDeepLinks& pending) {
    if (auto allowed = check_auth_webview(window); !allowed) return allowed;
    auto sign_in = check_sign_in_url(url, dashboard_url_or_die());
    if (!sign_in) return std::unexpected(OAuthError::InvalidSignInUrl);
    {
        auto callbacks = pending.lock();
        if (!callbacks) return std::unexpected(OAuthError::CallbacksUnavailable);
        (*callbacks)->register_attempt(sign_in->state);
    }  // released before the browser starts
    auto* opener = app.facility<platform::Opener>();
    // The browser gets the parsed URL's serialisation, never the page's raw text. The attempt
    // stays registered when the launch fails.
    if (!opener || !opener->open_url(sign_in->url.href()))
        return std::unexpected(OAuthError::BrowserFailed);
    return {};
}

std::expected<std::optional<std::string>, OAuthError> read_native_oauth_callback(
    std::string_view state, const platform::Window& window, PendingDeepLinks& pending) {
    if (auto allowed = check_auth_webview(window); !allowed) return std::unexpected(allowed.error());
    if (!is_urlsafe(state)) return std::unexpected(OAuthError::InvalidState);
    auto callbacks = pending.lock();
    if (!callbacks) return std::unexpected(OAuthError::CallbacksUnavailable);
    return (*callbacks)->read(state);
}

}  // namespace quorvane::oauth
