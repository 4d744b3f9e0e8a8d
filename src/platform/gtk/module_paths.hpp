#pragma once
// Where the program finds its own modules (the core, the web view and the web-process
// extension beside it).

#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvane::platform::gtk {

// In order: next to the program (the build tree), then the program's private library directory
// relative to it (an installation). Absolute paths only; the library search path and the
// working directory are never consulted.
[[nodiscard]] std::vector<std::filesystem::path> module_candidates(
    const std::filesystem::path& executable_directory, std::string_view file);

}  // namespace quorvane::platform::gtk
