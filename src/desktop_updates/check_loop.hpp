#pragma once
// The background task that checks for updates: at once, then 900 seconds after every attempt
// that staged nothing, until one stages a release or the program ends.

#include <chrono>
#include <functional>
#include <ostream>
#include <stop_token>

#include "desktop_updates/check.hpp"

namespace quorvane::desktop_updates {

inline constexpr std::chrono::seconds k_check_pause{900};

// Waits between attempts.
class Pause {
public:
    virtual ~Pause() = default;
    // Returns false, early, when `stop` is requested.
    [[nodiscard]] virtual bool wait(std::chrono::seconds duration, std::stop_token stop) = 0;
};

// Real time, cut short by the stop token.
class SleepingPause final : public Pause {
public:
    [[nodiscard]] bool wait(std::chrono::seconds duration, std::stop_token stop) override;
};

// Runs `attempt` until it returns true or `stop` is requested. A failed attempt writes
// "[update] signed desktop update unavailable" to `errors`, without the error's text.
void run_check_loop(const std::function<CheckResult(std::stop_token)>& attempt, Pause& pause,
                    std::ostream& errors, std::stop_token stop);

}  // namespace quorvane::desktop_updates
