#pragma once
// Signed self-update: start-up hook and the run-event hook that may hold an exit back.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"

namespace quorvane::desktop_updates {

// What the facility settings say about self-update: off without a usable public key, refused
// when a check of the signature or the transport is switched off, else on with that key.
struct UpdateSetting {
    enum class State { NoKey, Unsafe, Enabled };
    State state = State::NoKey;
    const std::string* pubkey = nullptr;  // into the settings, when Enabled
};
[[nodiscard]] UpdateSetting read_update_setting(const nlohmann::json& facility_settings);

// Start-up hook; stays idle unless the "updater" facility setting carries a public key.
void register_(platform::AppHandle& app);
// Sees every run event; acts only on exit requests.
void on_app_event(platform::AppHandle& app, const platform::RunEvent& event);

}  // namespace quorvane::desktop_updates
