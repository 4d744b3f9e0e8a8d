#pragma once
// What the GIO tests run against: a scratch desktop (XDG directories in a temporary folder,
// set before GIO reads them) and a private session bus, both made once per test program, and
// python3-dbusmock's notification daemon on that bus, started and stopped by a test.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <sys/types.h>

namespace quorvane::platform::gtk::testing {

// The temporary folder with data/, config/ and the desktop handler of the opener tests.
[[nodiscard]] const std::string& scratch_dir();
// The address of the private bus (also in DBUS_SESSION_BUS_ADDRESS).
[[nodiscard]] const std::string& bus_address();

// Polls `done` until it holds or `limit` passes; true when it held. Waiting, not timing.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// A connection of the test's own to the private bus (another peer than the facility).
class Peer {
public:
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    [[nodiscard]] GDBusConnection* connection() const { return m_connection; }
    [[nodiscard]] std::string unique_name() const;
    // Broadcasts a signal on the notification object path and interface, then makes a round
    // trip to the bus, so the bus has routed it before this returns.
    void emit_toast_signal(const char* name, GVariant* params);
    [[nodiscard]] bool name_has_owner(const char* name) const;

private:
    GDBusConnection* m_connection = nullptr;
};

// python3-dbusmock's notification_daemon template, owning org.freedesktop.Notifications.
class MockNotificationServer {
public:
    MockNotificationServer();  // starts it and waits until it owns the name
    ~MockNotificationServer(); // ends it (by its process id) and waits until the name is free
    MockNotificationServer(const MockNotificationServer&) = delete;
    MockNotificationServer& operator=(const MockNotificationServer&) = delete;

    [[nodiscard]] bool running() const { return m_running; }
    // Emits a signal from the server itself (its unique name is the sender).
    void emit(const char* signal, GVariant* params);
    // Each Notify call received so far, its arguments printed as one GVariant tuple.
    [[nodiscard]] std::vector<std::string> notify_calls() const;

private:
    Peer m_peer;
    pid_t m_pid = 0;
    bool m_running = false;
};

}  // namespace quorvane::platform::gtk::testing
