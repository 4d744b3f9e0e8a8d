#pragma once
// Which kind of GL renderer the web view would composite with, told without creating a GL
// context: the web-view module chooses WebKit's hardware-acceleration policy by it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::platform::gtk {

enum class GlRenderer { Software, Hardware };

// Software when Mesa is told to render in software (LIBGL_ALWAYS_SOFTWARE set to a true value:
// "1", "true", "y" or "yes", any letter case) or when `dri` (normally /dev/dri) holds no DRM
// render node (renderD*): then every GL context the web engine can get is a CPU rasteriser.
// Anything else counts as hardware.
[[nodiscard]] GlRenderer gl_renderer(const char* always_software, const std::filesystem::path& dri);

// The two halves of that rule, for a report of why: whether LIBGL_ALWAYS_SOFTWARE's value asks
// for software rendering, and the first render node in `dri`, if any.
[[nodiscard]] bool software_rendering_requested(const char* always_software);
[[nodiscard]] std::optional<std::filesystem::path> render_node(const std::filesystem::path& dri);

}  // namespace quorvane::platform::gtk
