#include "desktop_updates/check_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <sstream>
#include <thread>
#include <vector>

#include "support/clock.hpp"

namespace quorvane::desktop_updates {
namespace {

using namespace std::chrono_literals;

// A pause that moves a manual clock instead of sleeping.
class ClockPause final : public Pause {
public:
    explicit ClockPause(support::ManualClock& clock) : m_clock(clock) {}
    bool wait(std::chrono::seconds duration, std::stop_token stop) override {
        waits.push_back(duration);
        if (on_wait) on_wait();
        if (stop.stop_requested()) return false;
        m_clock.advance(duration);
        return true;
    }
    std::vector<std::chrono::seconds> waits;
    std::function<void()> on_wait;

private:
    support::ManualClock& m_clock;
};

struct Schedule {
    support::ManualClock clock;
    ClockPause pause{clock};
    std::ostringstream errors;
    std::deque<CheckResult> results;
    std::vector<support::Clock::time_point> attempts;

    void run(std::stop_token stop = {}) {
        run_check_loop([this](std::stop_token) {
            attempts.push_back(clock.now());
            auto result = results.front();
            results.pop_front();
            return result;
        }, pause, errors, stop);
    }
    std::vector<std::chrono::seconds> offsets() const {
        std::vector<std::chrono::seconds> out;
        for (auto at : attempts) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(at - attempts.front()));
        return out;
    }
};

const CheckResult k_failed = std::unexpected(CheckError{"no connection"});

TEST(CheckLoop, AttemptsAtOnceThenEvery900SecondsUntilOneStages) {
    Schedule s;
    const auto started = s.clock.now();
    s.results = {false, k_failed, false, k_failed, true, false};
    s.run();
    ASSERT_EQ(s.attempts.size(), 5u);  // none after the one that staged
    EXPECT_EQ(s.attempts.front(), started);
    EXPECT_EQ(s.offsets(), (std::vector<std::chrono::seconds>{0s, 900s, 1800s, 2700s, 3600s}));
    EXPECT_EQ(s.pause.waits, std::vector<std::chrono::seconds>(4, 900s));
    // One line per failed attempt, without the error's text; nothing for "nothing staged".
    EXPECT_EQ(s.errors.str(),
              "[update] signed desktop update unavailable\n[update] signed desktop update unavailable\n");
}

TEST(CheckLoop, EndsWhenThePausesStopIsRequested) {
    Schedule s;
    std::stop_source source;
    s.results = {false, false};
    s.pause.on_wait = [&] { source.request_stop(); };
    s.run(source.get_token());
    EXPECT_EQ(s.attempts.size(), 1u);
    EXPECT_EQ(s.errors.str(), "");
}

TEST(CheckLoop, AnAttemptCutShortByTheProgramsEndWritesNothing) {
    Schedule s;
    std::stop_source source;
    s.results = {k_failed};
    run_check_loop([&](std::stop_token) {
        source.request_stop();
        return k_failed;
    }, s.pause, s.errors, source.get_token());
    EXPECT_EQ(s.errors.str(), "");
    EXPECT_TRUE(s.pause.waits.empty());
}

TEST(CheckLoop, TheRealPauseEndsAtOnceOnStop) {
    SleepingPause pause;
    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pause.wait(900s, source.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(pause.wait(0s, {}));
}

}  // namespace
}  // namespace quorvane::desktop_updates
