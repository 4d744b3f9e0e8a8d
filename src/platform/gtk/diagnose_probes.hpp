#pragma once
// The Linux answers to the diagnostics report's questions (platform/diagnostics.hpp): the
// environment GTK would read, GIO's view of the URL scheme's handler, the session bus (asked,
// never claimed), the notification server, the web engine's library, and the installer's tools.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.hpp"
#include "platform/gtk/updater.hpp"

namespace quorvane::platform::gtk {

// The display GTK 3 would open, from GDK_BACKEND (a comma-separated list, "*" for any; unset
// means Wayland, then X11), WAYLAND_DISPLAY and DISPLAY.
[[nodiscard]] DisplayAnswer display_from_environment(const char* gdk_backend, const char* wayland_display,
                                                     const char* x11_display);

// What installing a release needs, as the updater facility would run it: for a Debian package
// its programs (present when executable) and whether this program is the package's
// (`from_package`, asked only then); for an AppImage the image `appimage` names (APPIMAGE) and
// whether its folder takes a new one.
[[nodiscard]] InstallToolsAnswer install_tools_answer(PackageKind kind, const InstallerPrograms& programs,
                                                      const char* appimage,
                                                      const std::function<std::optional<bool>()>& from_package);

// Whether a desktop entry's Exec line hands the program the URL it was started for (%u, %U).
[[nodiscard]] bool exec_passes_url(std::string_view command_line);

}  // namespace quorvane::platform::gtk
