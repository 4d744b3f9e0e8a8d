#pragma once
// The notification facility of the Linux backend: freedesktop.org Desktop Notifications
// (org.freedesktop.Notifications) over D-Bus with GDBus.
//
// show() hands Notify to the facility's own thread and returns at once; the answer (at most
// 2 s later: a missing or silent server, a D-Bus error, or the toast taken) is reported to the
// caller's callback on that thread, so no caller ever waits for the server. The icon is named
// by the application identifier, beside the desktop-entry hint. Signals are accepted only
// from the unique bus name that owns org.freedesktop.Notifications (the name that answered
// Notify; followed when the owner changes). ActionInvoked "default" on a toast of ours is
// reported to every listener as the action "tap" with the shell's toast id; other actions and
// NotificationClosed are not reported. An ActivationToken sent with the click is kept for the
// window code (activation.hpp) before the listeners run. Listeners are called on the
// facility's thread. GIO stays out of this header.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/facilities.hpp"

namespace quorvane::platform::gtk {

// Toasts whose server ids are remembered; the oldest is forgotten beyond this.
inline constexpr std::size_t k_remembered_toasts = 256;

class DbusNotifications final : public platform::Notifications {
public:
    // `app_name` is the product name; `desktop_entry` the application identifier (the name of
    // the installed .desktop file without its suffix). Uses the session bus, reached on first
    // show(); without one, show() fails.
    DbusNotifications(std::string app_name, std::string desktop_entry);
    // The same on the message bus at `bus_address` (a D-Bus address, "unix:path=...").
    DbusNotifications(std::string app_name, std::string desktop_entry, std::string bus_address);
    ~DbusNotifications() override;
    DbusNotifications(const DbusNotifications&) = delete;
    DbusNotifications& operator=(const DbusNotifications&) = delete;

    void show(const Toast& toast, ToastShown done) override;
    void on_action(std::function<void(const ToastAction&)> listener) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quorvane::platform::gtk
