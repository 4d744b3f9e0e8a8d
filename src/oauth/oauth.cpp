#include "oauth/oauth.hpp"

#include "oauth/intake.hpp"

namespace quorvane::oauth {

platform::Result<> register_(platform::AppHandle& app) {
    auto* deep_links = app.facility<platform::DeepLinks>();
    if (!deep_links) return std::unexpected(platform::Error{"the deep-link facility is not registered"});
    // The application handle lives until the process ends, so the listener may keep it.
    deep_links->on_open_url([&app](std::string_view payload) {
        try {
            on_deep_link_payload(app, payload);
        } catch (...) {
            // An unexpected fault (out of memory) must not leave through the platform's loop.
            // The intake reports nothing; a fault inside the store's lock has marked it broken.
        }
    });
    // A cold start launched with a callback URL: the facility saw it before this listener
    // existed, so it is collected here. No main window yet, so no event; the page reads it.
    auto current = deep_links->current();
    if (!current) return std::unexpected(current.error());
    if (*current) push_callbacks(app, **current);
    return {};
}

}  // namespace quorvane::oauth
