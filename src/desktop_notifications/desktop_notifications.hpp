#pragma once
// Desktop notifications that lead back into the dashboard.

#include "platform/app.hpp"

namespace quorvane::desktop_notifications {

// Start-up hook: connects clicks on the shell's toasts to open_notification.
[[nodiscard]] platform::Result<> register_(platform::AppHandle& app);

}  // namespace quorvane::desktop_notifications
