#pragma once
// The notification facility of the Windows backend: toasts through the WinRT toast notifier
// under the application user model id (set for the process here, and on the Start-menu
// shortcut by the installer, which Windows needs to show a desktop program's toasts).
//
// The facility keeps a thread of its own, in the multithreaded apartment: show() prepares and
// shows the toast there and reports the outcome from there, so a toast that cannot be prepared
// is reported to the caller. A click on a toast arrives on a thread of the system's; it is
// reported to every listener on the facility's thread as the action "tap" with the id that the
// toast's launch arguments carry. Toasts are kept (the most recent k_remembered_toasts) so that
// their clicks are still heard while the program runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/facilities.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/winrt_toasts_abi.hpp"

namespace quorvane::platform::windows {

inline constexpr std::size_t k_remembered_toasts = 256;

class WinRtNotifications final : public platform::Notifications {
public:
    // `app_user_model_id` is the application identifier.
    explicit WinRtNotifications(std::string app_user_model_id);
    ~WinRtNotifications() override;
    WinRtNotifications(const WinRtNotifications&) = delete;
    WinRtNotifications& operator=(const WinRtNotifications&) = delete;

    void show(const Toast& toast, ToastShown done) override;
    void on_action(std::function<void(const ToastAction&)> listener) override;

    // The handler every shown toast's Activated event gets (called on any thread).
    [[nodiscard]] Com<winrt_abi::IToastActivatedHandler> activation_handler();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace quorvane::platform::windows
