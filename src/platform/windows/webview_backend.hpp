#pragma once
// Where the web view plugs into the Windows backend: the application asks a WebViewBackend for
// each window and tells it nothing else; the backend reports what happens to its windows
// through the WindowHost. A build without one runs everything but windows (the core's tests,
// the facilities), and creating a window then fails with a clear error.

#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/run_event.hpp"
#include "platform/window.hpp"

namespace quorvane::platform::windows {

// The application's side, called on the main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void window_event(const std::string& label, WindowEvent::Kind kind) = 0;
    // The window is gone; when it was the last one the application asks to exit.
    virtual void window_destroyed(const std::string& label) = 0;
};

struct WebViewWindowRequest {
    WindowConfig config;
    std::string initial_uri;                    // the built-in page at the asset origin
    std::vector<std::string> platform_scripts;  // the platform's own, before the config's
    // The opener's link interception is on: links meant for a new window go to the opener's
    // command (the page script the GTK backend adds for it, link_interception_script()).
    bool link_interception = false;
};

class WebViewBackend {
public:
    virtual ~WebViewBackend() = default;
    // Main thread only.
    [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request,
                                                                        WindowHost& host) = 0;
};

}  // namespace quorvane::platform::windows
