#pragma once
// Finds and opens the web-view module once this copy knows it is the primary one.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/error.hpp"
#include "platform/gtk/webview_module.hpp"

namespace quorvane::platform::gtk {

// Where the module may be, in order: next to the program (the build tree), then the program's
// library directory relative to it (an installation). Absolute paths only; the library search
// path and the working directory are never consulted.
[[nodiscard]] std::vector<std::filesystem::path> webview_module_candidates(
    const std::filesystem::path& executable_directory);

// The opened module, told where the web-process extension beside it is (a missing extension
// fails here: without it pages would have no bridge). The shared object stays loaded until the process ends: GTK and WebKit
// cannot be unloaded.
[[nodiscard]] Result<std::unique_ptr<WebViewModule>> open_webview_module(
    WebViewHost& host, const WebViewSettings& settings);

}  // namespace quorvane::platform::gtk
