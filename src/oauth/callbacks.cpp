#include "oauth/callbacks.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::oauth {

Callbacks::Callbacks(const support::Clock& clock) : m_clock(&clock) {}

void Callbacks::prune_expired() {
    const auto now = m_clock->now();
    std::erase_if(m_queue, [&](const CallbackRecord& record) {
        return now - record.received_at >= k_callback_lifetime;
    });
    if (m_attempt && now - m_attempt->started_at >= k_attempt_lifetime) m_attempt.reset();
}

void Callbacks::register_attempt(std::string_view state) {
    m_attempt = SignInAttempt{std::string(state), m_clock->now()};
    std::erase_if(m_queue, [&](const CallbackRecord& record) { return record.state != state; });
}

bool Callbacks::add(std::string_view state, url::Url url) {
    prune_expired();
    // With no attempt known (none this run, or it expired) a callback of any state is taken:
    // that is how a cold start, launched by the callback itself, gets its sign-in through.
    if (m_attempt && m_attempt->state != state) return false;
    if (std::ranges::any_of(m_queue, [&](const CallbackRecord& r) { return r.state == state; }))
        return false;
    if (m_queue.size() >= k_max_callbacks) m_queue.pop_front();
    m_queue.push_back(CallbackRecord{std::string(state), std::move(url), m_clock->now()});
    return true;
}

std::optional<std::string> Callbacks::read(std::string_view state) {
    prune_expired();
    auto found =
        std::ranges::find_if(m_queue, [&](const CallbackRecord& r) { return r.state == state; });
    if (found == m_queue.end()) return std::nullopt;
    return found->url.href();
}

PendingDeepLinks::PendingDeepLinks(const support::Clock& clock) : m_callbacks(Callbacks(clock)) {}

}  // namespace quorvane::oauth
