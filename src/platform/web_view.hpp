#pragma once
// The one seam between an application and its system web view, the same in every backend: the
// application asks the web view for windows, and the web view reports what happens to them.
//
// Header-only plain C++ with abstract classes and plain data: the Linux web-view module, which
// links none of the program, implements it too.

#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/run_event.hpp"
#include "platform/window.hpp"

namespace quorvane::platform {

// A window as the application asks the web view for it.
struct WebViewWindowRequest {
    WindowConfig config;
    std::string initial_uri;                    // absolute URI of the first page, at the asset origin
    std::vector<std::string> platform_scripts;  // top frame, before config.page_scripts
};

// What a web view tells the application about its windows; every call on the main thread.
class WebViewEvents {
public:
    virtual ~WebViewEvents() = default;
    virtual void window_event(const std::string& label, WindowEvent::Kind kind) = 0;
    // The window is gone; the application forgets it (and asks to exit after the last one).
    virtual void window_destroyed(const std::string& label) = 0;
};

// The system web view as the application sees it.
class WebView {
public:
    virtual ~WebView() = default;
    // Main thread only.
    [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) = 0;
};

}  // namespace quorvane::platform
