#pragma once
// The main window and the URL rules every part of the shell uses to tell a page of the
// dashboard from anything else.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

namespace quorvane {

inline constexpr std::string_view k_main_window_label = "main";

// The dashboard URL: the service origin with the path "/dashboard".
[[nodiscard]] std::expected<url::Url, url::ParseError> dashboard_url();
// For callers that cannot go on without it: stops the program with
// "configured dashboard must be a valid URL" if the compiled-in text ever failed to parse.
[[nodiscard]] const url::Url& dashboard_url_or_die();

// Whether `url` names the built-in start page; `windows_form` picks the Windows form of the
// asset origin (http + the platform's reserved host) over the custom-scheme form.
[[nodiscard]] bool is_startup_page(const url::Url& url, bool windows_form);
// Same scheme, no user name or password, same origin as the dashboard.
[[nodiscard]] bool allows_navigation(const url::Url& dashboard, const url::Url& url);

// Shows the main window and gives it the focus, ignoring failures of either. A focus request
// spends the token the desktop gave for it (Wayland refuses the next one without a token), so
// one launch or click asks once: main_window_raises() lets a caller see that it was done.
void bring_forward(platform::Window& main);
// How often bring_forward() has run in this process.
[[nodiscard]] std::uint64_t main_window_raises();
// The main window's navigation rule: the dashboard's origin for anyone, the startup page only
// when the shell itself goes there.
[[nodiscard]] bool allows_top_level(const url::Url& dashboard, const url::Url& url,
                                    platform::NavigationInitiator from);
// https with a host and no user name or password.
[[nodiscard]] bool allows_external_link(const url::Url& url);

// Creates the main window with its settings, scripts and handlers.
[[nodiscard]] platform::Result<std::shared_ptr<platform::Window>> build_main_window(
    platform::AppHandle& app);

}  // namespace quorvane
