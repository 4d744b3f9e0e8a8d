// The update host's backends: the shell's own program entry and core with the Windows facilities,
// but each window a plain Win32 window without a web view (wine has no WebView2 runtime) and no
// toasts. Closing the window is the exit request, as with the real window, so the self-update
// test drives the host through the same close a user makes.

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/windows/application.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {
namespace {

constexpr const wchar_t* k_window_class = L"QuorvaneUpdateHostWindow";

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

class PlainWindow final : public Window {
public:
    PlainWindow(WindowHost& host, std::string label, url::Url page)
        : m_host(host), m_label(std::move(label)), m_page(std::move(page)) {}

    [[nodiscard]] Result<> open(const WindowConfig& config) {
        static const bool registered = [] {
            WNDCLASSEXW type{};
            type.cbSize = sizeof type;
            type.lpfnWndProc = &PlainWindow::procedure;
            type.hInstance = GetModuleHandleW(nullptr);
            type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            type.lpszClassName = k_window_class;
            return RegisterClassExW(&type) != 0;
        }();
        if (!registered) return std::unexpected(Error{"the window class cannot be registered"});
        const int width = config.inner_size.width ? static_cast<int>(config.inner_size.width) : 800;
        const int height = config.inner_size.height ? static_cast<int>(config.inner_size.height) : 600;
        m_window = CreateWindowExW(0, k_window_class, widen(config.title).c_str(), WS_OVERLAPPEDWINDOW,
                                   CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), this);
        if (!m_window) return std::unexpected(Error{"the window cannot be created"});
        ShowWindow(m_window, SW_SHOWNORMAL);
        return {};
    }

    [[nodiscard]] const std::string& label() const override { return m_label; }
    Result<> show() override {
        if (m_window) ShowWindowAsync(m_window, SW_SHOW);
        return {};
    }
    Result<> set_focus() override {
        if (m_window) SetForegroundWindow(m_window);
        return {};
    }
    Result<> unminimize() override {
        if (m_window) ShowWindowAsync(m_window, SW_RESTORE);
        return {};
    }
    [[nodiscard]] Result<bool> is_focused() const override { return m_window && GetForegroundWindow() == m_window; }
    [[nodiscard]] Result<url::Url> current_url() const override {
        std::lock_guard lock(m_mutex);
        return m_page;
    }
    Result<> navigate(const url::Url& to) override {
        std::lock_guard lock(m_mutex);
        m_page = to;
        return {};
    }
    Result<> eval(std::string_view) override { return {}; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<PlainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            switch (message) {
                case WM_CLOSE:
                    self->m_host.window_event(self->m_label, WindowEvent::Kind::CloseRequested);
                    DestroyWindow(window);
                    return 0;
                case WM_DESTROY:
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    self->m_window = nullptr;
                    self->m_host.window_destroyed(self->m_label);  // may drop this window
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    WindowHost& m_host;
    const std::string m_label;
    HWND m_window = nullptr;
    mutable std::mutex m_mutex;
    url::Url m_page;  // guarded by m_mutex
};

class PlainWindowBackend final : public WebView {
public:
    explicit PlainWindowBackend(WindowHost& host) : m_host(host) {}
    Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
        auto page = url::Url::parse(request.initial_uri);
        if (!page) return std::unexpected(Error{"the start page's address does not parse"});
        auto window = std::make_shared<PlainWindow>(m_host, request.config.label, std::move(*page));
        if (auto opened = window->open(request.config); !opened) return std::unexpected(opened.error());
        return window;
    }

private:
    WindowHost& m_host;
};

}  // namespace

}  // namespace quorvane::platform::windows

namespace quorvane::platform {

// The program's builder, as the program's own (program_backends.cpp) makes it, with the plain
// windows and no toasts.
std::unique_ptr<Builder> default_builder() {
    windows::Backends backends;
    backends.webview = [](const Context&, windows::WindowHost& host) -> Result<std::unique_ptr<WebView>> {
        return std::make_unique<windows::PlainWindowBackend>(host);
    };
    backends.arguments = windows::own_arguments();
    backends.working_directory = windows::working_directory();
    return windows::make_builder(std::move(backends), windows::Lifetime::UntilProcessEnd);
}

}  // namespace quorvane::platform
