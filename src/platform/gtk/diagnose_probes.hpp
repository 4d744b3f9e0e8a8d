#pragma once
// The Linux answers to the diagnostics report's questions (platform/diagnostics.hpp): the
// environment GTK would read, GIO's view of the URL scheme's handler, the session bus (asked,
// never claimed), the notification server, the web engine's library, and the installer's tools.

#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.hpp"

namespace quorvane::platform::gtk {

// The display GTK 3 would open, from GDK_BACKEND (a comma-separated list, "*" for any; unset
// means Wayland, then X11), WAYLAND_DISPLAY and DISPLAY.
[[nodiscard]] DisplayAnswer display_from_environment(const char* gdk_backend, const char* wayland_display,
                                                     const char* x11_display);

// Whether a desktop entry's Exec line hands the program the URL it was started for (%u, %U).
[[nodiscard]] bool exec_passes_url(std::string_view command_line);

}  // namespace quorvane::platform::gtk
