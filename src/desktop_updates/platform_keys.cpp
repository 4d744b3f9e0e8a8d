#include "desktop_updates/platform_keys.hpp"

#include "rules/config_build_settings.hpp"

namespace quorvane::desktop_updates {

std::vector<std::string> platform_keys(const Target& target) {
    const auto os_arch = target.os + '-' + target.arch;
    return {os_arch + '-' + target.installer, os_arch};
}

Target linux_target(std::string_view package_kind) {
    return {.os = "linux", .arch = "x86_64", .installer = std::string(package_kind)};
}

Target windows_target() { return {.os = "windows", .arch = "x86_64", .installer = "nsis"}; }

Target this_build_target() {
    if (config::build::k_package_kind == "nsis") return windows_target();
    return linux_target(config::build::k_package_kind);
}

}  // namespace quorvane::desktop_updates
