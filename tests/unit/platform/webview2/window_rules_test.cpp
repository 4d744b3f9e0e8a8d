#include "platform/windows/window_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;

TEST(WindowsStartupPage, AddressesAtTheAssetOrigin) {
    EXPECT_EQ(startup_page_uri("/"), "http://quorvane.localhost/");
    EXPECT_EQ(startup_page_uri("index.html"), "http://quorvane.localhost/index.html");
    EXPECT_EQ(startup_page_uri("/", StartupPageMode::Probe), "http://quorvane.localhost/");
    EXPECT_EQ(startup_page_uri("/", StartupPageMode::Unavailable), "http://quorvane.localhost/#unavailable");
}

TEST(WindowsPageHealth, ProcessFailuresReopenTheStartupPageWithTheLinuxLimits) {
    PageHealth health;
    const auto start = PageRecovery::Clock::time_point{} + 1h;
    // Frames, the GPU and utility processes are the engine's to recover.
    EXPECT_EQ(health.process_failed(ProcessFailure::Other, start).action, Recovery::Action::None);

    auto first = health.process_failed(ProcessFailure::PageProcessEnded, start);
    EXPECT_EQ(first.action, Recovery::Action::OpenStartupPage);
    EXPECT_EQ(first.step.mode, StartupPageMode::Probe);
    auto second = health.process_failed(ProcessFailure::PageProcessEnded, start + 10s);
    EXPECT_EQ(second.step.mode, StartupPageMode::Probe);
    // The third end within a minute stops the reloading: the user retries from the page.
    auto third = health.process_failed(ProcessFailure::BrowserProcessEnded, start + 20s);
    EXPECT_EQ(third.action, Recovery::Action::RecreateWebView);
    EXPECT_EQ(third.step.mode, StartupPageMode::Unavailable);
    EXPECT_FALSE(third.step.retry_after);
    // Once the first two are a minute old, it counts two again.
    EXPECT_EQ(health.process_failed(ProcessFailure::PageProcessEnded, start + 71s).step.mode,
              StartupPageMode::Probe);
}

// The runtime reports a page that does not answer again every few seconds while it lasts: a
// busy page is not a lost one, and the user is asked only once it has lasted.
TEST(WindowsPageHealth, ABusyPageIsAskedAboutOnlyOnceItLasts) {
    PageHealth health;
    const auto start = PageRecovery::Clock::time_point{} + 1h;
    struct Report {
        std::chrono::seconds at;
        Recovery::Action expected;
    };
    const Report spell[] = {
        {0s, Recovery::Action::None},  // never on its first report
        {5s, Recovery::Action::None},
        {10s, Recovery::Action::None},
        {15s, Recovery::Action::OfferWaitOrReload},
        {20s, Recovery::Action::None},  // the question is open
    };
    for (const auto& report : spell) {
        SCOPED_TRACE(report.at.count());
        EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + report.at).action, report.expected);
    }
    // Wait: asked again only after another spell as long.
    EXPECT_EQ(health.busy_page_answered(BusyPageChoice::Wait, start + 22s).action, Recovery::Action::None);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 27s).action, Recovery::Action::None);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 37s).action,
              Recovery::Action::OfferWaitOrReload);
    // Reload: the startup page opens the dashboard again, and this counts as no lost page.
    const auto reload = health.busy_page_answered(BusyPageChoice::Reload, start + 40s);
    EXPECT_EQ(reload.action, Recovery::Action::OpenStartupPage);
    EXPECT_EQ(reload.step.mode, StartupPageMode::Probe);
    EXPECT_FALSE(reload.step.retry_after);

    // Reports far apart are separate short spells; a completed load ends a spell.
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 100s).action, Recovery::Action::None);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 140s).action, Recovery::Action::None);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 150s).action, Recovery::Action::None);
    (void)health.navigation_completed("https://quorvane.com/dashboard", PageHealth::Outcome::Succeeded);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageUnresponsive, start + 158s).action, Recovery::Action::None);

    // Busy spells never use up the lost-page limit: three ends in a minute still count from one.
    EXPECT_EQ(health.process_failed(ProcessFailure::PageProcessEnded, start + 160s).step.mode, StartupPageMode::Probe);
    EXPECT_EQ(health.process_failed(ProcessFailure::PageProcessEnded, start + 161s).step.mode, StartupPageMode::Probe);
}

TEST(WindowsPageHealth, FailedServiceLoadsBackOffUntilOneLoads) {
    PageHealth health;
    const char* dashboard = "https://quorvane.com/dashboard";
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 7; ++i) {
        auto recovery = health.navigation_completed(dashboard, PageHealth::Outcome::Failed);
        EXPECT_EQ(recovery.action, Recovery::Action::OpenStartupPage);
        EXPECT_EQ(recovery.step.mode, StartupPageMode::Unavailable);
        ASSERT_TRUE(recovery.step.retry_after);
        delays.push_back(*recovery.step.retry_after);
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    // Cancelled loads (replaced, refused, a download) and the built-in pages change nothing.
    EXPECT_EQ(health.navigation_completed(dashboard, PageHealth::Outcome::Cancelled).action, Recovery::Action::None);
    EXPECT_EQ(health.navigation_completed("http://quorvane.localhost/", PageHealth::Outcome::Failed).action,
              Recovery::Action::None);
    EXPECT_EQ(health.navigation_completed("http://quorvane.localhost/", PageHealth::Outcome::Succeeded).action,
              Recovery::Action::None);
    EXPECT_EQ(*health.navigation_completed(dashboard, PageHealth::Outcome::Failed).step.retry_after, 60s);
    // A page of the service loads: the back-off starts from the beginning.
    EXPECT_EQ(health.navigation_completed(dashboard, PageHealth::Outcome::Succeeded).action,
              Recovery::Action::Settled);
    EXPECT_EQ(*health.navigation_completed(dashboard, PageHealth::Outcome::Failed).step.retry_after, 2s);
}

}  // namespace
}  // namespace quorvane::platform::windows
