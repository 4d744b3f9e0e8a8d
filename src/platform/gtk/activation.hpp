#pragma once
// The activation token a notification server hands over with a click, kept until the window
// code raises the main window with it. Wayland compositors refuse to focus a window without a
// fresh token; on X11 the same text serves as the startup id. Thread-safe.

#include <optional>
#include <string>

namespace quorvane::platform::gtk {

// Keeps `token` as the one to use for the next raise; a newer token replaces an older one.
void remember_activation_token(std::string token);

// The kept token, if any, and forgets it: each token is good for one activation.
[[nodiscard]] std::optional<std::string> take_activation_token();

}  // namespace quorvane::platform::gtk
