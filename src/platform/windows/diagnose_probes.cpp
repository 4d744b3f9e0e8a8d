// What Windows answers to the diagnostics report: the scheme's registration (the shell's open
// command under the user's or the machine's classes), whether a copy runs (its session mutex,
// opened without being claimed), and the web engine (the WebView2 runtime, through the loader).
// Windows has no display server, notification server or desktop entry to ask about; those
// answers stay empty and the report says they do not apply.

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/diagnostics.hpp"
#include "platform/windows/application.hpp"
#include "platform/windows/missing_runtime.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform {

namespace windows {
namespace {

std::wstring this_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* value) {
    // Either string type, as written: RegGetValueW refuses REG_EXPAND_SZ among the types it may
    // return unless told not to expand it (ERROR_INVALID_PARAMETER), and the command is shown
    // as the system stores it.
    constexpr DWORD k_flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), value, k_flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), value, k_flags, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

bool same_path_inside(const std::wstring& command, const std::wstring& program) {
    if (program.empty()) return false;
    return CompareStringOrdinal(command.c_str(), static_cast<int>(std::min(command.size(), program.size() + 1)),
                                (L"\"" + program).c_str(), static_cast<int>(program.size() + 1), TRUE) == CSTR_EQUAL ||
           command.find(program) != std::wstring::npos;
}

// The folder of a path ("C:\\a\\b.exe" -> "C:\\a"), without a separator at its end.
std::wstring folder_of(std::wstring path) {
    const auto at = path.find_last_of(L"\\/");
    path.resize(at == std::wstring::npos ? 0 : at);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// A standard stream that leads nowhere (a GUI program started from a console): not redirected.
bool leads_nowhere(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

class WindowsDesktopProbe final : public DesktopProbe {
public:
    std::optional<DisplayAnswer> display() override { return std::nullopt; }
    std::optional<DrawingAnswer> drawing() override { return std::nullopt; }
    WebEngineAnswer web_engine() override {
        // Asked through the program's own WebView2 loader, as the window asks it.
        auto loader = WebView2Loader::load();
        if (loader) return {.version = "Microsoft Edge WebView2 Runtime " + loader->runtime_version(), .problem = {}};
        m_engine_problem = loader.error().problem;
        switch (loader.error().problem) {
            case WebView2Loader::Problem::RuntimeMissing:
                return {.version = std::nullopt, .problem = k_missing_runtime_error};
            case WebView2Loader::Problem::RuntimeTooOld:
                return {.version = std::nullopt, .problem = k_outdated_runtime_error};
            case WebView2Loader::Problem::LoaderMissing:
                return {.version = std::nullopt, .problem = k_missing_loader_error};
        }
        return {};
    }

    ReportWords words() override {
        ReportWords words;
        words.installed_by = "the program with its installer";
        words.name_held = "in this session, as a named mutex";
        const std::string download = " (the Evergreen Standalone Installer from Microsoft's WebView2 download page)";
        words.web_engine_fix = "install the Microsoft Edge WebView2 Runtime" + download;
        if (m_engine_problem) {
            switch (*m_engine_problem) {
                case WebView2Loader::Problem::RuntimeMissing:
                    break;
                case WebView2Loader::Problem::RuntimeTooOld:
                    words.web_engine_fix = "update the Microsoft Edge WebView2 Runtime" + download;
                    break;
                case WebView2Loader::Problem::LoaderMissing:
                    words.web_engine_fix = "install the program again with its installer, which brings WebView2Loader.dll";
                    break;
            }
        }
        return words;
    }

    std::optional<SchemeAnswer> scheme_handler(std::string_view scheme) override {
        SchemeAnswer answer;
        const std::wstring program = this_program();
        answer.this_program = narrow(program);
        // The user's registration wins over the machine's, as the shell reads them.
        const std::wstring key = L"Software\\Classes\\" + widen(scheme);
        for (auto [root, name] : {std::pair{HKEY_CURRENT_USER, L"HKEY_CURRENT_USER\\"},
                                  std::pair{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE\\"}}) {
            auto command = registry_text(root, key + L"\\shell\\open\\command", nullptr);
            if (!command) continue;
            answer.found = true;
            answer.entry = narrow(std::wstring(name) + key);
            answer.name = narrow(registry_text(root, key, nullptr).value_or(L""));
            answer.command = narrow(*command);
            answer.is_this_program = same_path_inside(*command, program);
            answer.passes_url = command->find(L"%1") != std::wstring::npos;
            break;
        }
        answer.make_default = "run the installer again";
        return answer;
    }

    RunningCopyAnswer running_copy(std::string_view identifier) override {
        const std::wstring name = L"Local\\" + widen(identifier);
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        // A mutex that exists but is not ours to open (another user's, an elevated copy's) is
        // a running copy too.
        if (!mutex && GetLastError() != ERROR_ACCESS_DENIED)
            return {.state = RunningCopyAnswer::State::NotRunning, .pid = std::nullopt};
        if (mutex) CloseHandle(mutex);
        return {.state = RunningCopyAnswer::State::Running, .pid = std::nullopt};
    }

    std::optional<bool> is_installed_copy(std::string_view identifier) override {
        // Where the installer put the program, as it records it for the system's list of
        // installed programs.
        const auto location = registry_text(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(identifier),
            L"InstallLocation");
        if (!location) return false;
        const auto installed = folder_of(*location + L"\\");
        const auto here = folder_of(this_program());
        return !here.empty() && CompareStringOrdinal(installed.c_str(), static_cast<int>(installed.size()), here.c_str(),
                                                     static_cast<int>(here.size()), TRUE) == CSTR_EQUAL;
    }

    void attach_report_output() override {
        // A GUI-subsystem program typed in cmd or PowerShell has no console: its report goes to
        // the parent's, where there is one; a stream already redirected (to a file, a pipe)
        // stays where it leads.
        const bool out = leads_nowhere(STD_OUTPUT_HANDLE);
        const bool err = leads_nowhere(STD_ERROR_HANDLE);
        if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
        if (out && std::freopen("CONOUT$", "w", stdout)) std::cout.clear();
        if (err && std::freopen("CONOUT$", "w", stderr)) std::cerr.clear();
    }

    std::optional<NotificationServerAnswer> notification_server() override { return std::nullopt; }
    std::optional<InstallToolsAnswer> install_tools(PackageKind, std::string_view) override { return std::nullopt; }

private:
    std::optional<WebView2Loader::Problem> m_engine_problem;
};

}  // namespace
}  // namespace windows

std::vector<std::string> program_arguments() { return windows::own_arguments(); }

std::unique_ptr<DesktopProbe> desktop_probe() { return std::make_unique<windows::WindowsDesktopProbe>(); }

}  // namespace quorvane::platform
