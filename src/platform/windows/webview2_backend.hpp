#pragma once
// The Windows web-view backend: Win32 windows, each hosting one WebView2 controller, and the
// page bridge's keys and scripts. The program's application (the host) owns it, asks it for
// windows on the main thread and answers what the windows hand it: page messages, window
// events, a window gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/run_event.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

// What the backend's windows ask of the program; every call is made on the main thread.
class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    [[nodiscard]] virtual const Context& context() const = 0;
    // A message the top-level document of the window `label` posted; `committed` is the
    // window's committed document, `sender` the URI the web view names as the message's source.
    // `post` sends the one reply (JSON text) to the page.
    virtual void bridge_message(const std::string& label, const std::optional<url::Url>& committed,
                                const std::string& sender, std::string text,
                                std::function<void(std::string)> post) = 0;
    virtual void window_event(const std::string& label, WindowEvent::Kind kind) = 0;
    // The window is gone; the program forgets it (and may end the loop).
    virtual void window_destroyed(const std::string& label) = 0;
};

// A window as the program asks for it.
struct WebViewWindowRequest {
    WindowConfig config;
    // Run at document creation before config.page_scripts (the bridge first).
    std::vector<std::string> platform_scripts;
};

class WebView2Backend {
public:
    virtual ~WebView2Backend() = default;
    // Main thread only.
    [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) = 0;
};

// Opens the backend on the calling (main) thread: makes the process per-monitor DPI aware,
// enters the single-threaded COM apartment, loads WebView2Loader.dll from the program's folder
// and makes the web view environment, whose data lives in the user's local application data
// under `identifier`. Without a WebView2 runtime (or without the loader) it says so on
// standard error and in a message box, and fails: the program then ends with its start-up
// failure status instead of showing a blank window.
[[nodiscard]] Result<std::unique_ptr<WebView2Backend>> open_webview2_backend(WebViewHost& host,
                                                                              const std::string& identifier,
                                                                              const std::string& product_name);

// The page bridge as the program runs it: a per-run key, the scripts for every window, and the
// path of one message through the access policy to the command handler.
class PageBridge {
public:
    [[nodiscard]] static Result<PageBridge> create();
    // The bridge first, then the page's replacement Notification object when the notification
    // facility is registered.
    [[nodiscard]] std::vector<std::string> page_scripts(bool notifications) const;
    void answer(const std::string& label, const std::optional<url::Url>& committed, const std::string& sender,
                std::string_view text, std::shared_ptr<Window> window, const Context& context,
                const CommandHandler& handler, AppHandle& app, const std::function<void(std::string)>& post) const;

private:
    explicit PageBridge(std::string key) : m_key(std::move(key)) {}
    std::string m_key;
};

}  // namespace quorvane::platform::windows
