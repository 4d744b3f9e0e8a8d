#include "desktop_notifications/desktop_notifications.hpp"

#include "desktop_notifications/commands.hpp"

namespace quorvane::desktop_notifications {

platform::Result<> register_(platform::AppHandle& app) {
    auto* notifications = app.facility<platform::Notifications>();
    if (!notifications)
        return std::unexpected(platform::Error{"the notification facility is not registered"});
    // The application handle lives until the process ends, so the listener may keep it.
    notifications->on_action([&app](const platform::ToastAction& action) {
        // A click on the toast itself; dismissals and other actions change nothing.
        if (action.action != "tap" || !action.toast_id) return;
        try {
            open_notification(app, *action.toast_id);
        } catch (...) {
            // An unexpected fault (out of memory) must not leave through the facility's thread;
            // one inside the queue's lock has marked it broken.
        }
    });
    return {};
}

}  // namespace quorvane::desktop_notifications
