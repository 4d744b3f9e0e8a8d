#pragma once
// Staging a found update: download within the limits, verify, keep in an unnamed file, store.

#include <stop_token>

#include "desktop_updates/check.hpp"
#include "http/client.hpp"
#include "platform/app.hpp"

namespace quorvane::desktop_updates {

// Downloads and verifies `update`, keeps it in the staged file and stores it in StagedUpdate:
// true when stored, false when the store could not take it, an error when any step failed.
[[nodiscard]] CheckResult stage_update(platform::AppHandle& app, http::Transport& transport,
                                       const Update& update, std::stop_token stop);

}  // namespace quorvane::desktop_updates
