#include "platform/gtk/gl_renderer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace quorvane::platform::gtk {

namespace {

bool is_true(std::string_view value) {
    std::string lower(value);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(c | 0x20); });
    constexpr std::array<std::string_view, 4> k_true{"1", "true", "y", "yes"};
    return std::ranges::find(k_true, lower) != k_true.end();
}

}  // namespace

bool software_rendering_requested(const char* always_software) {
    return always_software && is_true(always_software);
}

std::optional<std::filesystem::path> render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return it->path();
    return std::nullopt;
}

GlRenderer gl_renderer(const char* always_software, const std::filesystem::path& dri) {
    if (software_rendering_requested(always_software)) return GlRenderer::Software;
    return render_node(dri) ? GlRenderer::Hardware : GlRenderer::Software;
}

}  // namespace quorvane::platform::gtk
