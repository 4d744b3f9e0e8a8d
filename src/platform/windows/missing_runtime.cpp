#include "platform/windows/missing_runtime.hpp"

namespace quorvane::platform::windows {

std::wstring missing_runtime_caption(const std::wstring& product_name) { return product_name; }

std::wstring missing_runtime_text(const std::wstring& product_name) {
    return product_name + L" needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
                          L"installed on this computer.\n\nInstall the WebView2 Runtime (the Evergreen "
                          L"Standalone Installer from Microsoft's WebView2 download page), then start " +
           product_name + L" again.";
}

std::wstring missing_loader_text(const std::wstring& product_name) {
    return product_name + L" cannot show its window: its file WebView2Loader.dll is missing or damaged.\n\n"
                          L"Install " + product_name + L" again, then start it again.";
}

}  // namespace quorvane::platform::windows
