#include "platform/gtk/instance_lock.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/gtk/glib_ownership.hpp"
#include "platform/gtk/process.hpp"

namespace quorvane::platform::gtk {

namespace {

// GApplication's own path for print requests of a forwarded command line; nothing of ours
// answers there, so the running copy's prints (it makes none) would go nowhere.
constexpr const char* k_command_line_object = "/org/gtk/Application/CommandLine";

// The platform-data keys GTK uses for a launch's activation token and startup id.
constexpr const char* k_activation_token_key = "activation-token";
constexpr const char* k_startup_id_key = "desktop-startup-id";

GVariant* command_line_parameters(const std::vector<std::string>& args, const std::string& cwd,
                                  const LaunchActivation& activation) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
    for (const auto& arg : args) g_variant_builder_add_value(&argv, g_variant_new_bytestring(arg.c_str()));
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    if (!cwd.empty()) g_variant_builder_add(&platform_data, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
    // A D-Bus string must be valid UTF-8; anything else is no token a launcher made.
    auto add_text = [&](const char* key, const std::optional<std::string>& value) {
        if (value && !value->empty() && g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr))
            g_variant_builder_add(&platform_data, "{sv}", key, g_variant_new_string(value->c_str()));
    };
    add_text(k_activation_token_key, activation.activation_token);
    add_text(k_startup_id_key, activation.startup_id);
    return g_variant_new("(o@aay@a{sv})", k_command_line_object, g_variant_builder_end(&argv),
                         g_variant_builder_end(&platform_data));
}

std::optional<std::string> text_in(GVariant* platform_data, const char* key) {
    if (!platform_data) return std::nullopt;
    const gchar* value = nullptr;
    if (!g_variant_lookup(platform_data, key, "&s", &value) || !value) return std::nullopt;
    return std::string(value);
}

bool name_has_no_owner(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

bool timed_out(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

std::string application_object_path(std::string_view identifier) {
    // GApplication: "/" + id with '.' -> '/' and '-' -> '_'; an element starting with a digit
    // gets a leading '_'.
    std::string path = "/";
    bool element_start = true;
    for (char c : identifier) {
        if (c == '.') {
            path += '/';
            element_start = true;
            continue;
        }
        if (element_start && c >= '0' && c <= '9') path += '_';
        path += c == '-' ? '_' : c;
        element_start = false;
    }
    return path;
}

LaunchActivation launch_activation_from_environment() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    return {.activation_token = variable("XDG_ACTIVATION_TOKEN"), .startup_id = variable("DESKTOP_STARTUP_ID")};
}

std::optional<std::string> usable_activation_token(const LaunchActivation& activation) {
    auto usable = [](const std::optional<std::string>& text) {
        return text && !text->empty() && text->size() <= k_max_activation_token_bytes &&
               std::ranges::all_of(*text, [](char c) { return c >= 0x20 && c <= 0x7e; });
    };
    if (usable(activation.activation_token)) return activation.activation_token;
    if (usable(activation.startup_id)) return activation.startup_id;
    return std::nullopt;
}

Forwarded forward_to_primary(GDBusConnection* bus, const std::string& identifier,
                             const std::vector<std::string>& args, const std::string& cwd,
                             ForwardTiming timing,
                             std::optional<std::chrono::steady_clock::time_point> started,
                             const LaunchActivation& activation) {
    if (!bus) return Forwarded::Failed;
    const auto path = application_object_path(identifier);
    const auto deadline = started.value_or(std::chrono::steady_clock::now()) + timing.budget;
    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, identifier.c_str(), path.c_str(), "org.gtk.Application", "CommandLine",
            command_line_parameters(args, cwd, activation), G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(left.count()), nullptr, &raw);
        ErrorPtr error(raw);
        if (reply) {
            g_variant_unref(reply);
            return Forwarded::Answered;
        }
        // Delivered but unanswered: a retry would deliver it twice.
        if (timed_out(error.get())) return Forwarded::NoAnswer;
        if (!name_has_no_owner(error.get())) return Forwarded::Failed;
        std::this_thread::sleep_for(timing.pause);
    }
    return Forwarded::Unreachable;
}

struct InstanceLock::Signals {
    static gint on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                gpointer data) noexcept {
        auto* self = static_cast<InstanceLock*>(data);
        try {
            int argc = 0;
            gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
            std::vector<std::string> args;
            args.reserve(static_cast<std::size_t>(argc));
            for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
            g_strfreev(argv);
            const gchar* cwd = g_application_command_line_get_cwd(command_line);
            std::string working_directory = cwd ? cwd : "";
            if (!within_forwarding_limits(args, working_directory)) {
                std::cerr << "[instance] ignored a forwarded command line over the size limits\n";
                return 0;
            }
            GVariant* platform_data = g_application_command_line_get_platform_data(command_line);
            const LaunchActivation activation{.activation_token = text_in(platform_data, k_activation_token_key),
                                              .startup_id = text_in(platform_data, k_startup_id_key)};
            if (platform_data) g_variant_unref(platform_data);
            if (self->m_on_command_line)
                self->m_on_command_line(std::move(args), std::move(working_directory),
                                        usable_activation_token(activation));
        } catch (...) {
            std::cerr << "[instance] handling a forwarded command line failed\n";
        }
        return 0;
    }

    // D-Bus activation without a command line: nothing to do, but handled so GApplication
    // does not warn.
    static void on_activate(GApplication*, gpointer) noexcept {}
};

InstanceLock::InstanceLock(std::string identifier, CommandLineHandler handler, ForwardTiming timing)
    : m_identifier(std::move(identifier)),
      m_on_command_line(std::move(handler)),
      m_timing(timing),
      m_started(std::chrono::steady_clock::now()) {}

InstanceLock::~InstanceLock() {
    if (m_app) g_object_unref(m_app);
    if (m_bus) g_object_unref(m_bus);
}

namespace {

// Whether some connection owns `name` on `bus`; nothing when the bus cannot say.
std::optional<bool> name_has_owner(GDBusConnection* bus, const std::string& name) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw);
    ErrorPtr error(raw);
    if (!reply) return std::nullopt;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// Cancels `cancellable` when `budget` passes before disarm().
class Watchdog {
public:
    Watchdog(GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
        : m_thread([this, cancellable, deadline] {
              std::unique_lock lock(m_mutex);
              if (!m_disarmed.wait_until(lock, deadline, [this] { return m_done; }))
                  g_cancellable_cancel(cancellable);
          }) {}
    ~Watchdog() { disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void disarm() {
        {
            std::scoped_lock lock(m_mutex);
            m_done = true;
        }
        m_disarmed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& identifier,
                                                            Uniqueness uniqueness,
                                                            CommandLineHandler on_command_line,
                                                            ForwardTiming timing) {
    if (!g_application_id_is_valid(identifier.c_str()))
        return std::unexpected(Error{"the application identifier \"" + identifier +
                                     "\" is not a valid application id"});
    std::unique_ptr<InstanceLock> lock(new InstanceLock(identifier, std::move(on_command_line), timing));
    if (uniqueness == Uniqueness::Unique) {
        // The same shared connection GApplication would use; none means no session bus.
        lock->m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (lock->m_bus && name_has_owner(lock->m_bus, identifier).value_or(false)) {
            lock->m_remote = true;
            return lock;
        }
    }
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
    if (uniqueness == Uniqueness::NonUnique)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    lock->m_app = g_application_new(identifier.c_str(), flags);
    g_signal_connect(lock->m_app, "command-line", G_CALLBACK(&Signals::on_command_line), lock.get());
    g_signal_connect(lock->m_app, "activate", G_CALLBACK(&Signals::on_activate), nullptr);
    GCancellable* cancellable = g_cancellable_new();
    GError* raw = nullptr;
    gboolean registered = FALSE;
    {
        // Another copy may have taken the name just now; GApplication then waits for its answer.
        Watchdog watchdog(cancellable, lock->m_started + timing.budget);
        registered = g_application_register(lock->m_app, cancellable, &raw);
    }
    g_object_unref(cancellable);
    ErrorPtr error(raw);
    if (!registered) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            lock->m_remote = true;
            lock->m_unanswered = true;
            return lock;
        }
        return std::unexpected(Error{std::string("cannot register on the session bus: ") +
                                     (error ? error->message : "unknown error")});
    }
    return lock;
}

bool InstanceLock::is_remote() const { return m_remote || (m_app && g_application_get_is_remote(m_app)); }

GDBusConnection* InstanceLock::connection() const {
    if (m_app && !m_remote) {
        if (auto* bus = g_application_get_dbus_connection(m_app)) return bus;
    }
    return m_bus;
}

Forwarded InstanceLock::forward(const std::vector<std::string>& args, const std::string& cwd,
                                const LaunchActivation& activation) const {
    if (m_unanswered) return Forwarded::NoAnswer;
    return forward_to_primary(connection(), m_identifier, args, cwd, m_timing, m_started, activation);
}

void forward_this_launch(const InstanceLock& lock) {
    report_forwarded(lock.forward(own_arguments(), working_directory(), launch_activation_from_environment()));
}

}  // namespace quorvane::platform::gtk
