#pragma once
// The notification facility of the Windows backend: toasts through the WinRT toast notifier
// under the application user model id (set for the process here, and on the Start-menu
// shortcut by the installer, which Windows needs to show a desktop program's toasts).
//
// The facility keeps a thread of its own, in the multithreaded apartment: show() prepares and
// shows the toast there and reports the outcome from there, so a toast that cannot be prepared
// is reported to the caller. A click on a toast arrives on a thread of the system's; it is
// reported to every listener on the facility's thread as the action "tap" with the id that the
// toast's launch arguments carry.
//
// Given the CLSID of the program's toast activator, the facility registers that COM class from
// its thread, and clicks come through it: from the popup, from the notification centre, and to
// a copy Windows had to start for the click. Without it (or when it cannot be registered) each
// toast's Activated event is heard instead, which Windows raises only while the popup is on
// screen. Toasts expire when their lifetime ends, and withdraw_all() takes the program's toasts
// off the notification centre. Toasts are kept (the most recent k_remembered_toasts) so that
// their Activated events are still heard while the program runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/facilities.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/winrt_toasts_abi.hpp"

namespace quorvane::platform::windows {

inline constexpr std::size_t k_remembered_toasts = 256;

class WinRtNotifications final : public platform::Notifications {
public:
    // `app_user_model_id` is the application identifier; `activator` the toast activator's class.
    explicit WinRtNotifications(std::string app_user_model_id, std::optional<CLSID> activator = std::nullopt);
    ~WinRtNotifications() override;
    WinRtNotifications(const WinRtNotifications&) = delete;
    WinRtNotifications& operator=(const WinRtNotifications&) = delete;

    void show(const Toast& toast, ToastShown done) override;
    void on_action(std::function<void(const ToastAction&)> listener) override;
    void withdraw_all() override;

    // Whether the toast activator is registered with COM (asked of the facility's thread).
    [[nodiscard]] bool activator_registered();

    // The handler every shown toast's Activated event gets (called on any thread).
    [[nodiscard]] Com<winrt_abi::IToastActivatedHandler> activation_handler();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace quorvane::platform::windows
