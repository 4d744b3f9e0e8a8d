#include "desktop_updates/updates.hpp"

#include <algorithm>
#include <string>

namespace quorvane::desktop_updates {

namespace {

// The "updater" setting's public key, when it has one that could be used.
const std::string* usable_pubkey(const nlohmann::json& settings) {
    if (!settings.is_object()) return nullptr;
    auto updater = settings.find("updater");
    if (updater == settings.end() || !updater->is_object()) return nullptr;
    auto pubkey = updater->find("pubkey");
    if (pubkey == updater->end() || !pubkey->is_string()) return nullptr;
    const auto& text = pubkey->get_ref<const std::string&>();
    bool blank = std::ranges::all_of(text, [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    return blank ? nullptr : &text;
}

}  // namespace

void register_(platform::AppHandle& app) {
    // Without a public key self-update stays idle: nothing is registered, placed or started.
    if (!usable_pubkey(app.context().facility_settings)) return;
    // Signed self-update is not built yet, so a configured key changes nothing for now.
}

// No update can be staged yet, so every exit goes ahead.
void on_app_event(platform::AppHandle&, const platform::RunEvent&) {}

}  // namespace quorvane::desktop_updates
