#include "desktop_notifications/commands.hpp"

#include <algorithm>

#include "rules/main_window.hpp"

namespace quorvane::desktop_notifications {

namespace {

constexpr std::size_t k_max_token_length = 96;
constexpr std::string_view k_messages_path = "/messages";
constexpr std::string_view k_conversation_prefix = "/messages?with=";
constexpr std::string_view k_group_prefix = "group:";
constexpr std::string_view k_room_prefix = "/rooms/";

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The window, its page and the two shapes every command checks first.
bool admitted(const platform::Window& window, std::string_view binding) {
    return permitted(window) && is_token(binding);
}

// After a click that found its notification: on the main thread, where window queries are
// answered, in the order the desktop expects: restored, shown, focused, then told.
void bring_forward_and_tell(platform::AppHandle& app) {
    auto main = app.get_window(k_main_window_label);
    if (!main || !permitted(*main)) return;  // the click stays recorded for the dashboard
    // Each request is sent even when the window is already so; failures are ignored one by one.
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    (void)main->eval(k_notification_event_script);
}

}  // namespace

std::string_view message(NotificationError error) {
    switch (error) {
        case NotificationError::Invalid:
            return "Invalid desktop notification";
        case NotificationError::QueueUnavailable:
            return "Notification queue unavailable";
        case NotificationError::ShowFailed:
            return "Could not show desktop notification";
    }
    return "Invalid desktop notification";
}

bool is_token(std::string_view value) {
    return !value.empty() && value.size() <= k_max_token_length && std::ranges::all_of(value, is_token_char);
}

bool is_notification_path(std::string_view path) {
    if (path == k_messages_path) return true;
    if (path.starts_with(k_conversation_prefix)) {
        std::string_view with = path.substr(k_conversation_prefix.size());
        if (with.starts_with(k_group_prefix)) with.remove_prefix(k_group_prefix.size());
        return is_token(with);
    }
    if (path.starts_with(k_room_prefix)) return is_token(path.substr(k_room_prefix.size()));
    return false;
}

bool permitted(const platform::Window& window) {
    const url::Url& dashboard = dashboard_url_or_die();
    if (window.label() != k_main_window_label) return false;
    auto page = window.current_url();
    return page && allows_navigation(dashboard, *page);
}

void show_desktop_notification(platform::AppHandle& app, const platform::Window& window,
                               DesktopNotifications& state, std::string_view binding,
                               std::string_view message_id, std::string_view path, ShowDone done) {
    if (!permitted(window)) return done(std::unexpected(NotificationError::Invalid));
    if (!is_token(binding) || !is_token(message_id) || !is_notification_path(path))
        return done(std::unexpected(NotificationError::Invalid));
    // Asked before the lock is taken; an unknown answer counts as focused.
    auto focused = window.is_focused();
    if (!focused || *focused) return done({});
    std::optional<std::int32_t> id;
    {
        auto queue = state.lock();
        if (!queue) return done(std::unexpected(NotificationError::QueueUnavailable));
        id = (*queue)->add(binding, message_id, path);
    }  // released before the toast is shown
    if (!id) return done({});  // a duplicate of a queued notification
    auto* notifications = app.facility<platform::Notifications>();
    if (!notifications) return done(std::unexpected(NotificationError::ShowFailed));
    // A refused toast stays queued: the same message is a duplicate until it expires.
    notifications->show(platform::Toast{*id, std::string(k_toast_title), k_notification_lifetime},
                        [done = std::move(done)](platform::Result<> shown) {
                            if (!shown) return done(std::unexpected(NotificationError::ShowFailed));
                            done({});
                        });
}

std::expected<nlohmann::json, NotificationError> read_desktop_notification(
    const platform::Window& window, DesktopNotifications& state, std::string_view binding) {
    if (!admitted(window, binding)) return std::unexpected(NotificationError::Invalid);
    auto queue = state.lock();
    if (!queue) return std::unexpected(NotificationError::QueueUnavailable);
    (*queue)->prune();
    const Notification* clicked = (*queue)->pending(binding);
    if (!clicked) return nlohmann::json(nullptr);
    // The object's keys are kept sorted, which writes "id" before "path".
    return nlohmann::json{{"id", clicked->id}, {"path", clicked->path}};
}

std::expected<void, NotificationError> ack_desktop_notification(const platform::Window& window,
                                                                DesktopNotifications& state,
                                                                std::string_view binding,
                                                                std::int32_t id) {
    if (!admitted(window, binding)) return std::unexpected(NotificationError::Invalid);
    auto queue = state.lock();
    if (!queue) return std::unexpected(NotificationError::QueueUnavailable);
    (*queue)->acknowledge(binding, id);
    return {};
}

void open_notification(platform::AppHandle& app, std::int32_t id) {
    auto* state = app.state<DesktopNotifications>();
    if (!state) return;
    {
        auto queue = state->lock();
        if (!queue) return;  // broken: clicks do nothing for the rest of the run
        (*queue)->prune();
        if (!(*queue)->tap(id)) return;  // expired, evicted or never queued
    }  // released before any window work
    // The click may arrive on the facility's thread; window queries and requests belong to the
    // main thread, where they are carried out in the order sent.
    app.run_on_main_thread([&app] { bring_forward_and_tell(app); });
}

}  // namespace quorvane::desktop_notifications
