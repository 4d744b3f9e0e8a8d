// The program's backends and its builder: kept apart from the backend library so that tests,
// which bring backends of their own, link without them.
#include "platform/windows/program_backends.hpp"

#include <memory>

#include "platform/windows/notifications.hpp"
#include "platform/windows/toast_activator.hpp"
#include "platform/windows/toast_activator_class.hpp"
#include "platform/windows/webview2_backend.hpp"

namespace quorvane::platform {

namespace windows {

Backends program_backends() {
    Backends backends;
    backends.webview = [](const Context& context, WindowHost& host) { return open_webview2_backend(context, host); };
    backends.notifications = [](const Context& context) -> std::shared_ptr<Notifications> {
        // Clicks come through the activator class the installer registers for this program.
        return std::make_shared<WinRtNotifications>(context.identifier, clsid_from_text(k_toast_activator_clsid));
    };
    return backends;
}

}  // namespace windows

std::unique_ptr<Builder> default_builder() {
    auto backends = windows::program_backends();
    backends.arguments = windows::own_arguments();
    backends.working_directory = windows::working_directory();
    return windows::make_builder(std::move(backends), windows::Lifetime::UntilProcessEnd);
}

}  // namespace quorvane::platform
