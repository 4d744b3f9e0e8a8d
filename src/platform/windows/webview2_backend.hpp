#pragma once
// The Windows web-view backend on WebView2: Win32 windows, each hosting one WebView2
// controller, behind the application's web-view seam (platform/web_view.hpp); and the page bridge's key,
// scripts and dispatch, which each window runs for its top-level document.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/windows/webview_backend.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

// Opens the backend on the calling (main) thread: makes the process per-monitor DPI aware,
// enters the single-threaded COM apartment, loads WebView2Loader.dll from the program's folder
// and makes the web view environment, whose data lives in the user's local application data
// under the application identifier; its windows report to `host`. Without a WebView2 runtime (or without the loader) it says
// so on standard error and in a message box, and fails: the program then ends with its
// start-up failure status instead of showing a blank window.
[[nodiscard]] Result<std::unique_ptr<WebView>> open_webview2_backend(const Context& context, WindowHost& host);

// The page bridge as a window runs it: a per-run key, the scripts for every window, and the
// path of one message through the access policy to the command handler.
class PageBridge {
public:
    [[nodiscard]] static Result<PageBridge> create();
    // The bridge first, then the page's replacement Notification object.
    [[nodiscard]] std::vector<std::string> page_scripts() const;
    void answer(const std::string& label, const std::optional<url::Url>& committed, const std::string& sender,
                std::string_view text, std::shared_ptr<Window> window, WindowHost& host,
                const std::function<void(std::string)>& post) const;

private:
    explicit PageBridge(std::string key) : m_key(std::move(key)) {}
    std::string m_key;
};

}  // namespace quorvane::platform::windows
