#include "platform/page_recovery.hpp"

#include <algorithm>

namespace quorvane::platform {

RecoveryStep PageRecovery::web_process_ended(Clock::time_point now) {
    m_process_ends.push_back(now);
    while (now - m_process_ends.front() >= k_process_end_window) m_process_ends.pop_front();
    if (static_cast<int>(m_process_ends.size()) >= k_process_end_limit)
        return {StartupPageMode::Unavailable, std::nullopt};  // the user retries from here
    return {StartupPageMode::Probe, std::nullopt};
}

RecoveryStep PageRecovery::page_failed() {
    auto delay = k_first_retry;
    for (int i = 1; i < m_failures + 1 && delay < k_longest_retry; ++i) delay *= 2;
    ++m_failures;
    return {StartupPageMode::Unavailable, std::min(delay, k_longest_retry)};
}

}  // namespace quorvane::platform
