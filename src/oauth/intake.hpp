#pragma once
// The deep-link intake: callback URLs delivered by the desktop go into the sign-in store, and
// the page learns by an event that one has arrived.

#include <span>
#include <string_view>

#include "platform/app.hpp"
#include "url/url.hpp"

namespace quorvane::oauth {

// Dispatched in the main window's page when a batch stored at least one callback.
inline constexpr std::string_view k_callback_event_script =
    "window.dispatchEvent(new Event('quorvane:native-oauth-callback'))";

// Checks each URL in order and stores the accepted ones. If any was stored and the main window
// exists, shows and focuses it and dispatches the page event once. Reports nothing.
void push_callbacks(platform::AppHandle& app, std::span<const url::Url> urls);

// Reads a deep-link event's payload (a JSON array of URL strings) and hands the list to
// push_callbacks; an unreadable payload is ignored as a whole.
void on_deep_link_payload(platform::AppHandle& app, std::string_view payload);

}  // namespace quorvane::oauth
