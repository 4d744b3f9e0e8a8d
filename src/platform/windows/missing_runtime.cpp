#include "platform/windows/missing_runtime.hpp"

#include <array>
#include <string>

namespace quorvane::platform::windows {

std::wstring missing_runtime_caption(const std::wstring& product_name) { return product_name; }

std::wstring missing_runtime_text(const std::wstring& product_name) {
    return product_name + L" needs the Microsoft Edge WebView2 Runtime to show its window, and it is not "
                          L"installed on this computer.\n\nInstall the WebView2 Runtime (the Evergreen "
                          L"Standalone Installer from Microsoft's WebView2 download page), then start " +
           product_name + L" again.";
}

std::wstring outdated_runtime_text(const std::wstring& product_name) {
    return product_name + L" needs a newer Microsoft Edge WebView2 Runtime than the one installed on this "
                          L"computer.\n\nUpdate the WebView2 Runtime (the Evergreen Standalone Installer from "
                          L"Microsoft's WebView2 download page), then start " +
           product_name + L" again.";
}

bool runtime_version_is_supported(std::string_view version) {
    constexpr std::array<unsigned long, 4> k_minimum{92, 0, 902, 49};
    std::array<unsigned long, 4> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto end = version.find_first_not_of("0123456789", at);
        const auto digits = version.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (digits.empty() || digits.size() > 9) return false;
        parts[i] = std::stoul(std::string(digits));
        at = end;
        if (i + 1 < parts.size()) {
            if (at == std::string_view::npos || version[at] != '.') return false;
            ++at;
        }
    }
    return parts >= k_minimum;
}

std::wstring missing_loader_text(const std::wstring& product_name) {
    return product_name + L" cannot show its window: its file WebView2Loader.dll is missing or damaged.\n\n"
                          L"Install " + product_name + L" again, then start it again.";
}

}  // namespace quorvane::platform::windows
