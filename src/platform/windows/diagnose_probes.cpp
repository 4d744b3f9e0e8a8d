// What the Windows desktop answers to the diagnostics report, so far: the web engine (the
// WebView2 runtime, asked through the program's own loader) and whether a copy runs (its
// session mutex, opened without being claimed). What a Linux desktop has and Windows does not
// (a display server, GL render nodes, a notification server on a bus), and what the installer
// registers (the URL scheme's handler, the installation's tools), is left unanswered, and the
// report says it does not apply.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/diagnostics.hpp"
#include "platform/windows/application.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/webview2_loader.hpp"

namespace quorvane::platform {

namespace windows {
namespace {

class WindowsDesktopProbe final : public DesktopProbe {
public:
    std::optional<DisplayAnswer> display() override { return std::nullopt; }
    std::optional<DrawingAnswer> drawing() override { return std::nullopt; }
    WebEngineAnswer web_engine() override {
        auto loader = WebView2Loader::load();
        if (loader) return {"Microsoft Edge WebView2 Runtime " + loader->runtime_version(), {}};
        switch (loader.error().problem) {
            case WebView2Loader::Problem::RuntimeMissing:
                return {std::nullopt, "the Microsoft Edge WebView2 Runtime is not installed"};
            case WebView2Loader::Problem::LoaderMissing:
                return {std::nullopt, "WebView2Loader.dll could not be loaded from the program's folder"};
        }
        return {};
    }
    std::optional<SchemeAnswer> scheme_handler(std::string_view) override { return std::nullopt; }
    RunningCopyAnswer running_copy(std::string_view identifier) override {
        // The instance lock's mutex ("Local\<identifier>"), looked at, never taken.
        const std::wstring name = L"Local\\" + widen(identifier);
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (!mutex) return {RunningCopyAnswer::State::NotRunning, std::nullopt};
        CloseHandle(mutex);
        return {RunningCopyAnswer::State::Running, std::nullopt};
    }
    std::optional<NotificationServerAnswer> notification_server() override { return std::nullopt; }
    std::optional<InstallToolsAnswer> install_tools(PackageKind, std::string_view) override { return std::nullopt; }
};

}  // namespace
}  // namespace windows

std::vector<std::string> program_arguments() { return windows::own_arguments(); }

std::unique_ptr<DesktopProbe> desktop_probe() { return std::make_unique<windows::WindowsDesktopProbe>(); }

}  // namespace quorvane::platform
