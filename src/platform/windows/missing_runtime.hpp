#pragma once
// What the program says when the WebView2 runtime it shows its window with is missing: a
// message box that tells the user what to install, and one line on standard error. Start-up
// then ends with its failure status instead of showing a blank window.

#include <string>
#include <string_view>

namespace quorvane::platform::windows {

inline constexpr const char* k_missing_runtime_line = "[window] the Microsoft Edge WebView2 Runtime is not installed";
// The error the web view backend fails to open with (start-up prints it after its own prefix).
inline constexpr const char* k_missing_runtime_error = "the Microsoft Edge WebView2 Runtime is not installed";

// The same when the program's own copy of the WebView2 loader is missing or damaged.
inline constexpr const char* k_missing_loader_line = "[window] WebView2Loader.dll could not be loaded from the program's folder";
inline constexpr const char* k_missing_loader_error = "WebView2Loader.dll could not be loaded from the program's folder";

// The same when the installed runtime is older than the first one that lets the program decide
// about downloads (DownloadStarting: 92.0.902.49); an older one would save any download without
// asking.
inline constexpr const char* k_outdated_runtime_line =
    "[window] the Microsoft Edge WebView2 Runtime is too old (92.0.902.49 or later is needed)";
inline constexpr const char* k_outdated_runtime_error =
    "the Microsoft Edge WebView2 Runtime is too old (92.0.902.49 or later is needed)";
// Whether a runtime of `version` ("131.0.2903.70", perhaps with a channel after a space) is one.
[[nodiscard]] bool runtime_version_is_supported(std::string_view version);

// The message box's caption and texts.
[[nodiscard]] std::wstring missing_runtime_caption(const std::wstring& product_name);
[[nodiscard]] std::wstring missing_runtime_text(const std::wstring& product_name);
[[nodiscard]] std::wstring outdated_runtime_text(const std::wstring& product_name);
[[nodiscard]] std::wstring missing_loader_text(const std::wstring& product_name);

}  // namespace quorvane::platform::windows
