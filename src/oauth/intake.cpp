#include "oauth/intake.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oauth/callbacks.hpp"
#include "oauth/urls.hpp"
#include "rules/main_window.hpp"

namespace quorvane::oauth {

void push_callbacks(platform::AppHandle& app, std::span<const url::Url> urls) {
    auto* pending = app.state<PendingDeepLinks>();
    if (!pending) return;
    bool stored = false;
    {
        auto callbacks = pending->lock();
        if (!callbacks) return;  // broken store: the URLs are dropped, silently
        const std::string& scheme = app.context().identifier;
        for (const url::Url& url : urls) {
            auto state = check_callback_url(url, scheme);
            if (!state) continue;
            if ((*callbacks)->add(*state, url)) stored = true;
        }
    }  // released before any window or script work
    if (!stored) return;
    // At start-up the main window does not exist yet; the page reads the record on its own.
    auto main = app.get_window(k_main_window_label);
    if (!main) return;
    bring_forward(*main);
    (void)main->eval(k_callback_event_script);
}

void on_deep_link_payload(platform::AppHandle& app, std::string_view payload) {
    const auto list = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!list.is_array()) return;  // also the discarded value of a parse error
    std::vector<url::Url> urls;
    urls.reserve(list.size());
    for (const auto& item : list) {
        if (!item.is_string()) return;
        auto parsed = url::Url::parse(item.get_ref<const std::string&>());
        if (!parsed) return;
        urls.push_back(std::move(*parsed));
    }
    push_callbacks(app, urls);
}

}  // namespace quorvane::oauth
