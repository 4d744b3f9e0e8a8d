#pragma once
// The notification queue: the desktop notifications the shell has shown at a page's request,
// remembered for a quarter of an hour so that a click on a toast can be matched to the page's
// binding, message id and path. It holds no message text and lives in memory only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.hpp"
#include "support/guarded.hpp"

namespace quorvane::desktop_notifications {

// A notification is kept while younger than this, counted in whole seconds.
inline constexpr std::chrono::seconds k_notification_lifetime{900};
// At most this many notifications are queued; a newer one evicts the oldest.
inline constexpr std::size_t k_max_notifications = 64;

struct Notification {
    std::string binding;     // the page's scope; reads and acknowledgements see only their own
    std::string message_id;  // with `binding`, what makes two notifications the same one
    std::string path;        // the dashboard path the page opens after a click
    support::Clock::time_point created_at;
    std::int32_t id = 0;  // the queue's id, also the toast's
    bool tapped = false;  // clicked and not yet acknowledged by the page
};

// The id after `id`: one more, wrapping from the largest 32-bit value to the smallest as two's
// complement does.
[[nodiscard]] std::int32_t next_notification_id(std::int32_t id);

// Callers hold the lock of DesktopNotifications around every call. Values are compared byte
// for byte; their shape is checked before they get here.
class Notifications {
public:
    explicit Notifications(const support::Clock& clock = support::steady_clock());

    // Removes every notification aged 900 s or more; the others keep their order.
    void prune();
    // Prunes, then queues a new untapped notification and returns its id; nothing when one of
    // the same binding and message id is already queued (it uses up no id).
    [[nodiscard]] std::optional<std::int32_t> add(std::string_view binding,
                                                  std::string_view message_id,
                                                  std::string_view path);
    // The tapped notification of `binding`, newest first. Neither prunes nor clears the flag.
    [[nodiscard]] const Notification* pending(std::string_view binding) const;
    // Makes the notification `id` the only tapped one of its binding; false (and no change)
    // when it is not queued.
    bool tap(std::int32_t id);
    // Clears the flag of the first notification with this id and binding, if there is one.
    // Does not prune: the page's acknowledgement changes nothing else.
    void acknowledge(std::string_view binding, std::int32_t id);

    // Oldest first.
    [[nodiscard]] const std::deque<Notification>& queue() const { return m_queue; }
    // The last id handed out; 0 before the first.
    [[nodiscard]] std::int32_t next_id() const { return m_next_id; }

private:
    const support::Clock* m_clock;
    std::deque<Notification> m_queue;
    std::int32_t m_next_id = 0;
};

// The application's notification state: one Notifications behind one lock. A failure while
// the lock is held marks it broken; from then on lock() fails, the commands report the queue
// unavailable and clicks do nothing.
class DesktopNotifications {
public:
    explicit DesktopNotifications(const support::Clock& clock = support::steady_clock());
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    [[nodiscard]] std::expected<support::Guarded<Notifications>::Lock, support::Broken> lock() {
        return m_notifications.lock();
    }
    [[nodiscard]] bool is_broken() { return m_notifications.is_broken(); }

private:
    support::Guarded<Notifications> m_notifications;
};

}  // namespace quorvane::desktop_notifications
