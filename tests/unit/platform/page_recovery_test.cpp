// When the main window goes back to the startup page, and how: the rules without WebKit.

#include "platform/page_recovery.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;

TEST(PageRecovery, AWebProcessThatKeepsEndingStopsTheReloading) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> ends;  // when the process ended, from the start
        StartupPageMode last;                    // what the last end leads to
    };
    // The limit is three ends inside a window of less than 60 s. With ends at 0, 20 and 59 s the
    // first still counts and the answer is Unavailable; at 60 s it has aged out, two remain and
    // the answer is Probe. Older ends do not add up: at 302 s only 300, 301 and 302 count.
    const std::vector<Case> cases = {
        {"once", {0s}, StartupPageMode::Probe},
        {"twice within a minute", {0s, 30s}, StartupPageMode::Probe},
        {"three times within a minute", {0s, 20s, 59s}, StartupPageMode::Unavailable},
        {"three times, the first a minute before the last", {0s, 20s, 60s}, StartupPageMode::Probe},
        {"three times quickly, long after two others", {0s, 1s, 300s, 301s, 302s}, StartupPageMode::Unavailable},
        {"a fourth time within the minute", {0s, 1s, 2s, 3s}, StartupPageMode::Unavailable},
        {"spread out", {0s, 45s, 90s, 135s, 180s}, StartupPageMode::Probe},
    };
    const auto start = Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery recovery;
        std::optional<RecoveryStep> step;
        // The times are passed in, so minutes go by without waiting; only the step for the last
        // end is kept.
        for (auto at : c.ends) step = recovery.web_process_ended(start + at);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->mode, c.last);
        EXPECT_FALSE(step->retry_after) << "the window does not reload by itself after a process end";
    }
}

TEST(PageRecovery, FailedLoadsShowTheFailedStateAndBackOff) {
    PageRecovery recovery;
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 8; ++i) {
        const auto step = recovery.page_failed();
        EXPECT_EQ(step.mode, StartupPageMode::Unavailable);
        ASSERT_TRUE(step.retry_after);
        delays.push_back(*step.retry_after);
    }
    // The delay doubles from 2 s up to 32 s, then stays at 60 s where doubling would give 64.
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));

    // A page of the service that loads starts the back-off anew.
    recovery.page_loaded();
    EXPECT_EQ(recovery.page_failed().retry_after, std::optional<std::chrono::milliseconds>(2s));
    EXPECT_EQ(recovery.page_failed().retry_after, std::optional<std::chrono::milliseconds>(4s));
}

TEST(PageRecovery, ProcessEndsAndFailedLoadsAreCountedApart) {
    PageRecovery recovery;
    const auto start = Clock::now();
    (void)recovery.page_failed();
    (void)recovery.page_failed();
    EXPECT_EQ(recovery.web_process_ended(start).mode, StartupPageMode::Probe);
    // This is the third failed load, so 8 s: the process end in between neither reset nor advanced
    // the back-off.
    EXPECT_EQ(recovery.page_failed().retry_after, std::optional<std::chrono::milliseconds>(8s));
    recovery.page_loaded();
    EXPECT_EQ(recovery.web_process_ended(start + 1s).mode, StartupPageMode::Probe);
    // page_loaded resets the back-off but not the record of process ends, so those at 0, 1 and 2 s
    // make three within the minute.
    EXPECT_EQ(recovery.web_process_ended(start + 2s).mode, StartupPageMode::Unavailable);
}

}  // namespace
}  // namespace quorvane::platform
