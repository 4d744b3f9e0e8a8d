#include "desktop_updates/check_loop.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvane::desktop_updates {

bool SleepingPause::wait(std::chrono::seconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies but the stop token, so this returns on time-out or on stop.
    (void)woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void run_check_loop(const std::function<CheckResult(std::stop_token)>& attempt, Pause& pause,
                    std::ostream& errors, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto result = attempt(stop);
        if (result && *result) return;  // a release is staged: no further attempt this run
        if (stop.stop_requested()) return;  // ended by the program's end, not a failure
        if (!result) errors << "[update] signed desktop update unavailable" << std::endl;
        if (!pause.wait(k_check_pause, stop)) return;
    }
}

}  // namespace quorvane::desktop_updates
