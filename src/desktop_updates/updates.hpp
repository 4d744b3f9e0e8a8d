#pragma once
// Signed self-update: start-up hook and the run-event hook that may hold an exit back.

#include "platform/app.hpp"

namespace quorvane::desktop_updates {

// Start-up hook; stays idle unless the "updater" facility setting carries a public key.
void register_(platform::AppHandle& app);
// Sees every run event; acts only on exit requests.
void on_app_event(platform::AppHandle& app, const platform::RunEvent& event);

}  // namespace quorvane::desktop_updates
