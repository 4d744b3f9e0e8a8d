#pragma once
// What the main window does when its page is lost: the web process behind it ended (a crash,
// or the kernel killing it), or a page of the service failed to load after the startup page
// found the service ready. The window goes back to the startup page instead of staying blank
// or showing the engine's own error page. Plain C++ with the time passed in, so the rules are
// tested without a display; both backends' windows follow them (the Linux web-view module links
// them in, as it links none of the program).

#include <chrono>
#include <deque>
#include <optional>

namespace quorvane::platform {

// How the startup page is opened.
enum class StartupPageMode {
    Probe,        // as at start: it probes the service and opens the dashboard
    Unavailable,  // in its failed state: the message and the retry button, no probe
};

struct RecoveryStep {
    StartupPageMode mode;
    // Unavailable only: open the startup page to probe again by itself after this long.
    std::optional<std::chrono::milliseconds> retry_after;
};

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // This many ends of the web process within the window stop the reloading.
    static constexpr int k_process_end_limit = 3;
    static constexpr std::chrono::seconds k_process_end_window{60};
    // Back-off between attempts after failed loads: doubling from the first, up to the longest.
    static constexpr std::chrono::milliseconds k_first_retry{2000};
    static constexpr std::chrono::milliseconds k_longest_retry{60000};

    // The web process ended at `now`.
    [[nodiscard]] RecoveryStep web_process_ended(Clock::time_point now);
    // A page of the service failed to load.
    [[nodiscard]] RecoveryStep page_failed();
    // A page of the service loaded: the next failure starts the back-off from the beginning.
    void page_loaded() { m_failures = 0; }

private:
    std::deque<Clock::time_point> m_process_ends;
    int m_failures = 0;
};

}  // namespace quorvane::platform
