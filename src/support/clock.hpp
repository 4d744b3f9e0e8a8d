#pragma once
// Monotonic time, injectable so that expiry rules can be tested without sleeping.

#include <atomic>
#include <chrono>

namespace quorvane::support {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
public:
    [[nodiscard]] time_point now() const override { return std::chrono::steady_clock::now(); }
};

// The process-wide real clock.
[[nodiscard]] const Clock& steady_clock();

// A clock that moves only when told; for tests.
class ManualClock final : public Clock {
public:
    ManualClock() : m_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}
    [[nodiscard]] time_point now() const override { return m_now.load(); }
    void advance(duration by) { m_now.store(m_now.load() + by); }

private:
    std::atomic<time_point> m_now;
};

}  // namespace quorvane::support
