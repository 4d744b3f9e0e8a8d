/*
 * Shows toasts through the desktop's notification server over D-Bus and reports clicks on them to
 * listeners. A worker thread with its own main context does the D-Bus work: show() queues a job
 * there, the job sends Notify, and the reply supplies the server's id and the server's bus name.
 * That id ties later signals back to the shell's toast id, and signals from other senders are
 * ignored. The connection and the remembered toasts need no lock because they belong to that
 * thread; the listener list is guarded by a mutex because callers add to it from outside.
 */
#include "platform/gtk/notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/activation.hpp"
#include "platform/gtk/glib_ownership.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* k_name = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_interface = "org.freedesktop.Notifications";
constexpr int k_notify_timeout_ms = 2000;

using MessagePtr = ObjectPtr<GDBusMessage>;

// Copes with a null error or one without a message, so callers can append the result directly.
std::string error_text(const GError* error, const char* fallback) {
    return error && error->message ? error->message : fallback;
}

}  // namespace

struct DbusNotifications::Impl {
    // A toast we showed: the server's id for it, the shell's, and an activation token that
    // arrived for it ahead of the click.
    struct Shown {
        std::uint32_t server_id;
        std::int32_t toast_id;
        std::optional<std::string> token;
    };

    // The member order matters: the loop is built from the context, and the thread starts in the
    // body, once the other members exist.
    Impl(std::string app, std::string entry, std::optional<std::string> address)
        : app_name(std::move(app)), desktop_entry(std::move(entry)), bus_address(std::move(address)),
          context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {
        worker = std::thread([this] {
            // GDBus delivers signals and replies on the context that is the thread's default when
            // they are requested, so this push brings them to this thread.
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    // Shuts down in a fixed order: end the D-Bus work on the worker, stop its loop, join it, drain
    // the context, then free the GLib objects.
    ~Impl() {
        (void)run_on_worker([this] {
            // Toasts still waiting for the server hear that they failed; none is sent now.
            closing = true;
            // Calls still waiting for a reply end with an error, which reaches their ToastShown
            // through on_notify_reply.
            g_cancellable_cancel(cancellable);
            disconnect();
            return true;
        });
        // The job above has run, so the loop is known to be running; a quit issued before
        // g_main_loop_run would be lost.
        g_main_loop_quit(loop);
        worker.join();
        // Signal subscriptions and answers release their data on this context; let them finish.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Runs `job` on the facility's thread and waits for its value, at most `bound` when given
    // (nothing when that passes); directly when already on that thread.
    template <class Job>
    auto run_on_worker(Job job, std::optional<std::chrono::milliseconds> bound = std::nullopt)
        -> std::optional<decltype(job())> {
        using Value = decltype(job());
        // Queueing and then waiting on the worker itself would deadlock, because the thread that
        // has to run the job would be the one blocked.
        if (g_main_context_is_owner(context)) return job();
        auto task = std::make_unique<std::packaged_task<Value()>>(std::move(job));
        auto done = task->get_future();
        GSource* source = g_idle_source_new();
        // Idle sources default to a lower priority; this one puts jobs level with ordinary
        // sources, and jobs of equal priority run in the order they were queued.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) noexcept -> gboolean {
                try {
                    (*static_cast<std::packaged_task<Value()>*>(data))();
                } catch (...) {
                    // packaged_task keeps the job's exception for the waiter.
                }
                return G_SOURCE_REMOVE;
            },
            task.release(),
            [](gpointer data) noexcept { delete static_cast<std::packaged_task<Value()>*>(data); });
        // The context now holds its own reference to the source, and the source owns the task and
        // deletes it through the notify function.
        g_source_attach(source, context);
        g_source_unref(source);
        // Giving up does not withdraw the job, which still runs later. A job passed with a bound
        // must therefore not refer to the caller's locals.
        if (bound && done.wait_for(*bound) != std::future_status::ready) return std::nullopt;
        return done.get();
    }

    // Queues `job` on the facility's thread and returns at once.
    void post_to_worker(std::function<void()> job) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) noexcept -> gboolean {
                // An exception must not unwind into GLib's C frames, and nobody waits for this
                // job's result, so it is logged and dropped.
                try {
                    (*static_cast<std::function<void()>*>(data))();
                } catch (...) {
                    std::fputs("[notifications] a job of the facility failed\n", stderr);
                }
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(job)),
            [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }

    // --- on the facility's thread -------------------------------------------------------

    Result<> ensure_connection() {
        // A closed connection cannot be revived; dropping it also forgets its subscriptions and
        // toasts before a new one is opened.
        if (connection && g_dbus_connection_is_closed(connection)) disconnect();
        if (connection) return {};
        GError* raw = nullptr;
        if (bus_address) {
            // A connection made from an address is not introduced to a bus by default. The
            // message-bus flag makes GDBus say Hello and obtain a unique name.
            connection = g_dbus_connection_new_for_address_sync(
                bus_address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw);
        } else {
            connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        }
        // Takes ownership of the error, which is null on success, so each way out releases it.
        ErrorPtr error(raw);
        if (!connection) {
            return std::unexpected(
                Error{"no message bus for notifications: " + error_text(error.get(), "unknown")});
        }
        // Follow the owner of the well-known name; the bus itself is the only sender of this.
        owner_watch = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", k_name, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_owner_changed, this,
            nullptr);
        return {};
    }

    // Does nothing without a connection, so it may be called repeatedly. Subscriptions go before
    // the reference, because their callbacks hold a raw pointer to this object and the session
    // connection is shared with the rest of the process.
    void disconnect() {
        if (!connection) return;
        if (owner_watch) g_dbus_connection_signal_unsubscribe(connection, owner_watch);
        if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
        owner_watch = 0;
        subscription = 0;
        // Unique names and toast ids mean nothing on another connection, so both are forgotten.
        server.clear();
        shown.clear();
        g_object_unref(connection);
        connection = nullptr;
    }

    // Accepts the toast signals of `owner` alone from now on. Ids of another server mean nothing
    // here, so the toasts remembered so far are forgotten when the owner changes.
    void follow(const std::string& owner) {
        // Replies from the same server come through here for each toast; returning early keeps the
        // toasts already remembered.
        if (owner == server) return;
        if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
        subscription = 0;
        shown.clear();
        server = owner;
        // An empty owner means that no server runs. Nothing is followed until a later Notify reply
        // names one.
        if (server.empty()) return;
        subscription = g_dbus_connection_signal_subscribe(
            connection, server.c_str(), k_interface, nullptr, k_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_toast_signal, this, nullptr);
    }

    // Sends Notify and returns; `done` hears the answer, or the time-out, on this thread.
    void notify(const std::string& title, std::int32_t toast_id, ToastShown done) {
        // D-Bus strings must be valid UTF-8, and g_variant_new does not accept other text, so the
        // check comes before any message is built.
        if (!g_utf8_validate(title.c_str(), static_cast<gssize>(title.size()), nullptr) ||
            !g_utf8_validate(app_name.c_str(), static_cast<gssize>(app_name.size()), nullptr) ||
            !g_utf8_validate(desktop_entry.c_str(), static_cast<gssize>(desktop_entry.size()),
                             nullptr)) {
            return done(std::unexpected(Error{"toast text is not UTF-8"}));
        }
        // Checked before connecting, so a job that runs after the shutdown job cannot open a new
        // connection.
        if (closing) return done(std::unexpected(Error{"the notification facility has ended"}));
        if (auto connected = ensure_connection(); !connected) return done(connected);

        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
        // Actions come in pairs of key and label. "default" is the key a server sends when the
        // toast itself is clicked, and the one handle_toast_signal looks for.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(desktop_entry.c_str()));

        // The icon is named by the application identifier, the name the installed icon
        // theme files carry: servers that ignore the desktop-entry hint still find it.
        MessagePtr call(g_dbus_message_new_method_call(k_name, k_path, k_interface, "Notify"));
        // The 0 asks for a new toast instead of replacing one, the empty text is the body, and -1
        // leaves the display time to the server. The two builders are consumed here.
        g_dbus_message_set_body(call.get(),
                                g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u,
                                              desktop_entry.c_str(), title.c_str(), "", &actions,
                                              &hints, -1));
        auto* pending = new PendingNotify{this, toast_id, std::move(done)};
        // Sent as a message rather than a plain method call because the reply's sender is needed
        // too: take_reply learns from it which server to follow.
        g_dbus_connection_send_message_with_reply(connection, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                  k_notify_timeout_ms, nullptr, cancellable,
                                                  &Impl::on_notify_reply, pending);
    }

    // Carries one call's state across the wait. It is allocated in notify and freed by
    // on_notify_reply.
    struct PendingNotify {
        Impl* self;
        std::int32_t toast_id;
        ToastShown done;
    };

    static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // Takes ownership back first, so the record is freed on every path.
        std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
        try {
            GError* raw = nullptr;
            MessagePtr reply(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source),
                                                                             result, &raw));
            ErrorPtr error(raw);
            pending->done(reply ? pending->self->take_reply(reply.get(), pending->toast_id)
                                : std::unexpected(Error{"notification server unreachable: " +
                                                        error_text(error.get(), "no reply")}));
        } catch (...) {
            std::fputs("[notifications] a notification server's answer could not be handled\n", stderr);
            try {
                // If done had already been called when the exception came, this second call has no
                // effect for toasts from show(), whose callback answers once.
                if (pending->done) pending->done(std::unexpected(Error{"the answer could not be read"}));
            } catch (...) {
            }
        }
    }

    // Turns the reply into an outcome and, on success, records the toast so that later signals can
    // be matched to it.
    Result<> take_reply(GDBusMessage* reply, std::int32_t toast_id) {
        GError* raw = nullptr;
        // An error reply is also a reply, so a refusal by the server arrives here and not as a
        // null message.
        if (g_dbus_message_to_gerror(reply, &raw)) {
            ErrorPtr error(raw);
            return std::unexpected(
                Error{"notification server refused the toast: " + error_text(error.get(), "")});
        }
        GVariant* body = g_dbus_message_get_body(reply);
        const char* sender = g_dbus_message_get_sender(reply);
        // The type is checked before unpacking, because g_variant_get requires a matching format.
        // Without a sender there would be no server to follow.
        if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || !sender || !*sender) {
            return std::unexpected(Error{"notification server gave no toast id"});
        }
        std::uint32_t server_id = 0;
        g_variant_get(body, "(u)", &server_id);
        // A connection dropped meanwhile has nothing left to follow.
        if (!connection) return std::unexpected(Error{"the message bus went away"});

        // The name that answered is the owner of the well-known name now.
        follow(sender);
        // A server may reuse an id. If id 7 stood for toast 3 and now comes back for toast 9, the
        // old entry goes, so a click on 7 reports 9. This runs after follow(), which may have
        // cleared the list.
        std::erase_if(shown, [&](const Shown& s) { return s.server_id == server_id; });
        shown.push_back(Shown{server_id, toast_id, std::nullopt});
        while (shown.size() > k_remembered_toasts) shown.pop_front();
        return {};
    }

    // The pointer refers into the deque and holds only until the list next changes.
    Shown* find(std::uint32_t server_id) {
        auto found = std::ranges::find(shown, server_id, &Shown::server_id);
        return found == shown.end() ? nullptr : &*found;
    }

    // Runs the listeners on the worker thread. They are called from a copy, outside the lock, so a
    // listener may itself call on_action without deadlock.
    void report(const ToastAction& action) {
        std::vector<std::function<void(const ToastAction&)>> copy;
        {
            std::scoped_lock held(listeners_mutex);
            copy = listeners;
        }
        for (const auto& listener : copy) {
            try {
                listener(action);
            } catch (...) {
                std::fputs("[notifications] a toast-action listener failed\n", stderr);
            }
        }
    }

    void handle_toast_signal(std::string_view sender, std::string_view signal, GVariant* params) {
        // GDBus matches the sender already; a signal still has to name the server we follow.
        if (server.empty() || sender != server) return;
        // The type test guards the unpacking below; a signal with other parameters falls through
        // and is ignored.
        if (signal == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const char* action = nullptr;
            g_variant_get(params, "(u&s)", &id, &action);
            Shown* toast = find(id);
            if (!toast || std::string_view(action) != "default") return;
            // Handed over before the report, so the token is already in place when a listener
            // reacts to the click. The exchange empties the entry, so a second click does not
            // reuse it.
            if (toast->token) remember_activation_token(*std::exchange(toast->token, std::nullopt));
            report(ToastAction{"tap", toast->toast_id});
        } else if (signal == "ActivationToken" &&
                   g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            std::uint32_t id = 0;
            const char* token = nullptr;
            g_variant_get(params, "(u&s)", &id, &token);
            // Kept with the toast until its click arrives. The text is borrowed from the signal's
            // parameters, hence the copy.
            if (Shown* toast = find(id)) toast->token = std::string(token);
        } else if (signal == "NotificationClosed" &&
                   g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
            std::uint32_t id = 0;
            std::uint32_t reason = 0;
            g_variant_get(params, "(uu)", &id, &reason);
            // A closed toast is forgotten whatever the reason, so a later action signal with this
            // id reports nothing.
            std::erase_if(shown, [&](const Shown& s) { return s.server_id == id; });
        }
    }

    static void on_toast_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* signal, GVariant* params, gpointer self) noexcept {
        try {
            static_cast<Impl*>(self)->handle_toast_signal(sender ? sender : "",
                                                          signal ? signal : "", params);
        } catch (...) {
            std::fputs("[notifications] a toast signal could not be handled\n", stderr);
        }
    }

    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* params, gpointer data) noexcept {
        try {
            // Unpacking with a format that does not fit the value would be a programming error in
            // GLib, so other shapes are turned away first.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
            const char* name = nullptr;
            const char* old_owner = nullptr;
            const char* new_owner = nullptr;
            g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
            auto* self = static_cast<Impl*>(data);
            // Only a change away from the server we follow counts: an older change that is
            // delivered after a Notify answer must not undo what that answer told us.
            if (self->server.empty() || self->server != old_owner) return;
            self->follow(new_owner);
        } catch (...) {
            std::fputs("[notifications] a bus name change could not be handled\n", stderr);
        }
    }

    const std::string app_name;
    const std::string desktop_entry;
    const std::optional<std::string> bus_address;  // none: the session bus

    GMainContext* context;
    GMainLoop* loop;
    std::thread worker;

    // Used on the facility's thread only.
    GCancellable* cancellable = g_cancellable_new();  // cancelled as the facility ends
    bool closing = false;
    GDBusConnection* connection = nullptr;
    guint owner_watch = 0;
    guint subscription = 0;
    // Empty until the first successful Notify reply, and again after a disconnect or when the
    // server leaves the bus.
    std::string server;  // the unique name whose toast signals are accepted
    // Oldest first; take_reply drops from the front once the limit is passed, and clicks on
    // dropped toasts go unreported.
    std::deque<Shown> shown;

    std::mutex listeners_mutex;
    std::vector<std::function<void(const ToastAction&)>> listeners;  // guarded by the mutex
};

DbusNotifications::DbusNotifications(std::string app_name, std::string desktop_entry)
    : m_impl(std::make_unique<Impl>(std::move(app_name), std::move(desktop_entry), std::nullopt)) {}

DbusNotifications::DbusNotifications(std::string app_name, std::string desktop_entry,
                                     std::string bus_address)
    : m_impl(std::make_unique<Impl>(std::move(app_name), std::move(desktop_entry),
                                    std::move(bus_address))) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
DbusNotifications::~DbusNotifications() = default;

// Returns without waiting for the server. The outcome normally reaches `done` on the worker
// thread; if the job cannot be queued, `done` is called on the caller's thread before this
// returns.
void DbusNotifications::show(const Toast& toast, ToastShown done) {
    // Shared so that whoever runs last (the job, or its clean-up when the job cannot run)
    // answers exactly once.
    auto once = std::make_shared<ToastShown>(std::move(done));
    auto answer = [once](Result<> outcome) {
        // The exchange empties the shared callback before calling it, so later calls through any
        // copy of `answer` do nothing, even if the first call throws.
        if (auto first = std::exchange(*once, nullptr)) first(std::move(outcome));
    };
    try {
        Impl& impl = *m_impl;
        // Title and id are copied into the job, because the caller's toast may be gone by the time
        // it runs.
        impl.post_to_worker([&impl, title = toast.title, id = toast.id, answer] {
            try {
                impl.notify(title, id, answer);
            } catch (...) {
                answer(std::unexpected(Error{"the toast could not be prepared"}));
            }
        });
    } catch (const std::exception&) {
        answer(std::unexpected(Error{"the toast could not be prepared"}));
    }
}

// May be called from any thread. Listeners add up, stay for the life of this object and are called
// in the order they were added.
void DbusNotifications::on_action(std::function<void(const ToastAction&)> listener) {
    std::scoped_lock held(m_impl->listeners_mutex);
    m_impl->listeners.push_back(std::move(listener));
}

}  // namespace quorvane::platform::gtk
