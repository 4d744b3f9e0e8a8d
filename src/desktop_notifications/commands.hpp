#pragma once
// The three notification commands a dashboard page may call, the window check they share, the
// shapes of their arguments, and what a click on a toast does.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop_notifications/queue.hpp"
#include "platform/app.hpp"
#include "platform/window.hpp"

namespace quorvane::desktop_notifications {

enum class NotificationError {
    Invalid,           // the calling web view is not admitted, or an argument has the wrong shape
    QueueUnavailable,  // the queue's lock was left broken
    ShowFailed,        // the notification facility refused the toast
};

// The fixed English text the page receives.
[[nodiscard]] std::string_view message(NotificationError error);

// The title of every toast; no message text ever reaches the desktop.
inline constexpr std::string_view k_toast_title = "Quorvane";
// Run in the main window's page after a click; the page then reads what was clicked.
inline constexpr std::string_view k_notification_event_script =
    "window.dispatchEvent(new Event('quorvane:desktop-notification'));";

// 1 to 96 ASCII letters, digits, "-" or "_".
[[nodiscard]] bool is_token(std::string_view value);
// "/messages", "/messages?with=" and a token, "/messages?with=group:" and a token, or
// "/rooms/" and a token; nothing after the token.
[[nodiscard]] bool is_notification_path(std::string_view path);

// True for the web view labelled "main" whose committed page is on the dashboard's origin.
[[nodiscard]] bool permitted(const platform::Window& window);

using ShowOutcome = std::expected<void, NotificationError>;
using ShowDone = std::function<void(ShowOutcome)>;

// Queues a notification and shows its toast while the window is not focused. A window that
// has the focus, or cannot tell, gets nothing: the page hears null either way, as for a
// duplicate. A toast the facility refuses stays queued. `done` hears the outcome once: at once
// for everything decided here, and when the desktop has answered for a toast, which may be
// later and on the notification facility's thread; nothing here waits for the desktop.
void show_desktop_notification(platform::AppHandle& app, const platform::Window& window,
                               DesktopNotifications& state, std::string_view binding,
                               std::string_view message_id, std::string_view path, ShowDone done);

// The clicked notification of `binding` as {"id", "path"}, or null. Reading does not
// acknowledge it.
[[nodiscard]] std::expected<nlohmann::json, NotificationError> read_desktop_notification(
    const platform::Window& window, DesktopNotifications& state, std::string_view binding);

// Clears the click of notification `id` of `binding`; any id is accepted.
[[nodiscard]] std::expected<void, NotificationError> ack_desktop_notification(
    const platform::Window& window, DesktopNotifications& state, std::string_view binding,
    std::int32_t id);

// A click on the toast `id`: marks it as its binding's clicked notification, then, on the main
// thread, brings the main window forward and tells its page, when that page is the
// dashboard's. May be called on any thread.
void open_notification(platform::AppHandle& app, std::int32_t id);

}  // namespace quorvane::desktop_notifications
