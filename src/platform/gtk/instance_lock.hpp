#pragma once
// One running copy per user session: a GApplication whose id is the application identifier,
// unique on the D-Bus session bus. A later launch finds the name taken, hands its command line
// and working directory to the running copy and ends; the running copy hands them on.
//
// Links GLib/GIO only: this is decided before the web engine is loaded.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/forwarding.hpp"

using GApplication = struct _GApplication;
using GDBusConnection = struct _GDBusConnection;

namespace quorvane::platform::gtk {

// The limits on a forwarded command line, shared with the other backends.
using platform::k_max_forwarded_arguments;
using platform::k_max_forwarded_bytes;
using platform::within_forwarding_limits;

// What the launcher of a program gives it to pass the focus on with: an xdg-activation token
// (XDG_ACTIVATION_TOKEN, Wayland) and a startup notification id (DESKTOP_STARTUP_ID, X11),
// which also ends the launcher's busy cursor once the program's window shows.
struct LaunchActivation {
    std::optional<std::string> activation_token = std::nullopt;
    std::optional<std::string> startup_id = std::nullopt;
};

// This process's, from its environment.
[[nodiscard]] LaunchActivation launch_activation_from_environment();

// Longest token or startup id a running copy takes from a later launch.
inline constexpr std::size_t k_max_activation_token_bytes = 1024;

// The one text the running copy raises its window with: the activation token, else the startup
// id (launchers that set both set the same value). Only printable ASCII within the size limit
// is taken: any process of the user can send a command line.
[[nodiscard]] std::optional<std::string> usable_activation_token(const LaunchActivation& activation);

// The D-Bus object path GApplication publishes for `identifier` ("a.b-c" -> "/a/b_c").
[[nodiscard]] std::string application_object_path(std::string_view identifier);

// How a hand-over ended (Unreachable: no copy owned the name on any try; Failed: the bus
// refused the call), and how long a later launch waits while the name has no owner.
using platform::Forwarded;
using platform::ForwardTiming;

// Sends `args` (program path first), `cwd` and `activation` to the copy that owns `identifier`
// on `bus`, through the org.gtk.Application CommandLine method that GApplication answers (the
// activation in its platform data, under the keys GTK uses: "activation-token" and
// "desktop-startup-id"). The budget counts from `started` (now when not given).
[[nodiscard]] Forwarded forward_to_primary(
    GDBusConnection* bus, const std::string& identifier, const std::vector<std::string>& args,
    const std::string& cwd, ForwardTiming timing = {},
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt,
    const LaunchActivation& activation = {});

enum class Uniqueness { Unique, NonUnique };

class InstanceLock {
public:
    // Called on the main thread with a later launch's arguments and working directory, when
    // they are within the limits above, and the token its launcher gave it to raise a window
    // with (usable_activation_token), if any.
    using CommandLineHandler = std::function<void(std::vector<std::string> args, std::string cwd,
                                                  std::optional<std::string> activation_token)>;

    // Registers the application on the session bus. When a copy already owns the name, this
    // one becomes a forwarding copy without registering (GApplication's own registration of a
    // later copy asks the running one for its actions first, and would wait for a busy one far
    // longer than a later launch may). Without a session bus this still succeeds, as a copy
    // that is not unique. Fails for an identifier that is no valid application id, or when the
    // bus refuses the registration. A registration that races with another copy's start waits
    // at most `timing.budget` for it, counted from this call; `forward` shares that budget.
    [[nodiscard]] static Result<std::unique_ptr<InstanceLock>> acquire(
        const std::string& identifier, Uniqueness uniqueness, CommandLineHandler on_command_line,
        ForwardTiming timing = {});

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Replaces the handler of later launches' command lines (main thread).
    void on_command_line(CommandLineHandler handler) { m_on_command_line = std::move(handler); }
    [[nodiscard]] const std::string& identifier() const { return m_identifier; }

    // Another copy owns the name: this one should forward and end.
    [[nodiscard]] bool is_remote() const;
    // The session bus the application registered on; null without one.
    [[nodiscard]] GDBusConnection* connection() const;
    // Forwards this process's command line to the running copy (see forward_to_primary).
    [[nodiscard]] Forwarded forward(const std::vector<std::string>& args, const std::string& cwd,
                                    const LaunchActivation& activation = {}) const;

    struct Signals;

private:
    InstanceLock(std::string identifier, CommandLineHandler handler, ForwardTiming timing);

    std::string m_identifier;
    CommandLineHandler m_on_command_line;
    ForwardTiming m_timing;
    std::chrono::steady_clock::time_point m_started;
    GApplication* m_app = nullptr;
    GDBusConnection* m_bus = nullptr;  // a reference of ours
    bool m_remote = false;             // found the name taken
    bool m_unanswered = false;         // the running copy did not answer the registration
};

// Hands this process's command line to the running copy; one line on stderr when it did not
// take it. The caller ends with status 0 either way.
void forward_this_launch(const InstanceLock& lock);

}  // namespace quorvane::platform::gtk
