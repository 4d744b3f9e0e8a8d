#pragma once
// The page's standard notification object (WHATWG Notifications API) as the notification
// facility replaces it. Pages show desktop notifications through the shell's own commands;
// this object only keeps pages that use the standard one from seeing it missing or denied.

#include <string>
#include <string_view>

namespace quorvane::platform {

// The facility's own commands that the replacement calls. The access policy grants neither to
// any page, so nothing is ever shown this way.
inline constexpr std::string_view k_notify_command = "plugin:notification|notify";
inline constexpr std::string_view k_request_permission_command = "plugin:notification|request_permission";

// The page script the main window adds for the top-level document, at document start, in the
// main world. It defines `window.Notification` anew (writable and configurable, as the standard
// one is):
// - `Notification.permission` reads "default" until a moment after the page's load event and
//   "granted" from then on; neither the user nor the shell is asked.
// - `new Notification(title, options)` calls k_notify_command with {options: {title, body}}
//   through `window.__QUORVANE_BRIDGE__.invoke`; when that is refused the object fires "error".
// - `Notification.requestPermission([callback])` calls k_request_permission_command and returns
//   its promise, which carries the bridge's refusal.
[[nodiscard]] std::string web_notification_script();

}  // namespace quorvane::platform
