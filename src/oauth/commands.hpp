#pragma once
// The two sign-in commands a dashboard page may call, and the window check they share.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/callbacks.hpp"
#include "oauth/urls.hpp"
#include "platform/app.hpp"
#include "platform/window.hpp"

namespace quorvane::oauth {

enum class OAuthError {
    UnavailableInWindow,   // not the main window, or its page is not on the dashboard's origin
    InvalidSignInUrl,
    CallbacksUnavailable,  // the store's lock was left broken
    BrowserFailed,
    InvalidState,
};

// The fixed English text the page receives.
[[nodiscard]] std::string_view message(OAuthError error);

// Succeeds only for the web view labelled "main" whose committed page is on the dashboard's
// origin.
[[nodiscard]] std::expected<void, OAuthError> check_auth_webview(const platform::Window& window);

// Checks the window and the sign-in URL, records the attempt's state (dropping callbacks of
// other states) and hands the normalised URL to the system browser without waiting.
[[nodiscard]] std::expected<void, OAuthError> open_native_oauth(platform::AppHandle& app,
                                                                std::string_view url,
                                                                const platform::Window& window,
                                                                PendingDeepLinks& pending);

// The callback URL stored for `state`, or nothing when none is held. Does not consume it.
[[nodiscard]] std::expected<std::optional<std::string>, OAuthError> read_native_oauth_callback(
    std::string_view state, const platform::Window& window, PendingDeepLinks& pending);

}  // namespace quorvane::oauth
