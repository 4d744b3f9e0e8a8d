#include "desktop_notifications/queue.hpp"

#include <algorithm>
#include <limits>
#include <ranges>

namespace quorvane::desktop_notifications {

std::int32_t next_notification_id(std::int32_t id) {
    return id == std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::min()
                                                          : id + 1;
}

Notifications::Notifications(const support::Clock& clock) : m_clock(&clock) {}

void Notifications::prune() {
    const auto now = m_clock->now();
    // Whole seconds: 899.999 s is still 899.
    std::erase_if(m_queue, [&](const Notification& n) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - n.created_at) >=
               k_notification_lifetime;
    });
}

std::optional<std::int32_t> Notifications::add(std::string_view binding,
                                               std::string_view message_id,
                                               std::string_view path) {
    prune();
    if (std::ranges::any_of(m_queue, [&](const Notification& n) {
            return n.binding == binding && n.message_id == message_id;
        }))
        return std::nullopt;
    if (m_queue.size() >= k_max_notifications) m_queue.pop_front();
    m_next_id = next_notification_id(m_next_id);
    m_queue.push_back(Notification{std::string(binding), std::string(message_id),
                                   std::string(path), m_clock->now(), m_next_id, false});
    return m_next_id;
}

const Notification* Notifications::pending(std::string_view binding) const {
    for (const Notification& n : m_queue | std::views::reverse)
        if (n.binding == binding && n.tapped) return &n;
    return nullptr;
}

bool Notifications::tap(std::int32_t id) {
    const auto found = std::ranges::find(m_queue, id, &Notification::id);
    if (found == m_queue.end()) return false;
    const std::string binding = found->binding;
    for (Notification& n : m_queue)
        if (n.binding == binding) n.tapped = n.id == id;
    return true;
}

void Notifications::acknowledge(std::string_view binding, std::int32_t id) {
    const auto found = std::ranges::find_if(
        m_queue, [&](const Notification& n) { return n.id == id && n.binding == binding; });
    if (found != m_queue.end()) found->tapped = false;
}

DesktopNotifications::DesktopNotifications(const support::Clock& clock)
    : m_notifications(Notifications(clock)) {}

}  // namespace quorvane::desktop_notifications
