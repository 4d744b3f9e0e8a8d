#pragma once
// Where the web view plugs into the Windows backend: the application opens its web view
// (platform/web_view.hpp) with a WindowHost, asks it for each window and tells it nothing else;
// the web view reports what happens to its windows, and hands the page bridge's commands on,
// through the host. A build without one runs everything but windows (the core's tests, the
// facilities), and creating a window then fails with a clear error.

#include "platform/command.hpp"
#include "platform/web_view.hpp"

namespace quorvane::platform {
class AppHandle;
}

namespace quorvane::platform::windows {

// The application's side, called on the main thread.
class WindowHost : public WebViewEvents {
public:
    // Where the page bridge hands the commands that the access policy admits.
    [[nodiscard]] virtual AppHandle& app() = 0;
    [[nodiscard]] virtual const CommandHandler& command_handler() const = 0;
};

}  // namespace quorvane::platform::windows
