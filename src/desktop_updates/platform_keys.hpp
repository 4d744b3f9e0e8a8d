#pragma once
// Which "platforms" entries of the update manifest serve this build.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop_updates {

// What a build is: its operating system, architecture and the kind of package it was
// shipped as ("deb" or "appimage" on Linux, "nsis" on Windows).
struct Target {
    std::string os;
    std::string arch;
    std::string installer;
};

// The manifest keys to try, in order: "<os>-<arch>-<installer>", then "<os>-<arch>".
[[nodiscard]] std::vector<std::string> platform_keys(const Target& target);

// This Linux build: "linux", "x86_64" and the package kind it was configured with.
[[nodiscard]] Target linux_target(std::string_view package_kind);
// What a Windows build of the shell computes: "windows", "x86_64", "nsis".
[[nodiscard]] Target windows_target();
// The target of the program being built.
[[nodiscard]] Target this_build_target();

}  // namespace quorvane::desktop_updates
