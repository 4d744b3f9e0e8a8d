// Clicks on toasts: what the window is asked to do, what the page hears, and what is ignored.
#include "desktop_notifications/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace quorvane::desktop_notifications {
namespace {

using namespace std::chrono_literals;
using test_support::clicked;
using test_support::Harness;
using test_support::k_null;

const std::string k_event = "eval window.dispatchEvent(new Event('quorvane:desktop-notification'));";
const std::vector<std::string> k_raised = {"unminimize", "show", "set_focus", k_event};

TEST(ToastClick, RestoresShowsFocusesThenTellsThePage) {
    Harness h;
    auto main = h.open_window();
    ASSERT_EQ(h.show("room-7", "msg-1", "/rooms/general").resolved, k_null);
    main->clear_requests();
    h.click(1);
    // Every request is sent, even to a window that is already so.
    EXPECT_EQ(main->requests(), k_raised);
    EXPECT_EQ(main->scripts(),
              std::vector<std::string>{"window.dispatchEvent(new Event('quorvane:desktop-notification'));"});
    EXPECT_EQ(h.read("room-7").resolved, clicked(1, "/rooms/general"));
    EXPECT_EQ(h.ack("room-7", 1).resolved, k_null);
    EXPECT_EQ(h.read("room-7").resolved, k_null);
}

TEST(ToastClick, AFailingWindowRequestDoesNotStopTheNextOnes) {
    Harness h;
    auto main = h.open_window();
    ASSERT_EQ(h.show("b", "m").resolved, k_null);
    for (const char* operation : {"unminimize", "show", "set_focus", "eval"}) main->fail(operation);
    main->clear_requests();
    h.click(1);
    EXPECT_EQ(main->requests(), k_raised);
    EXPECT_EQ(h.read("b").resolved, clicked(1, "/messages"));
}

TEST(ToastClick, ClicksAgainAndAfterTheAcknowledgement) {
    Harness h;
    auto main = h.open_window();
    ASSERT_EQ(h.show("A", "m1", "/rooms/one").resolved, k_null);
    ASSERT_EQ(h.show("A", "m2", "/rooms/two").resolved, k_null);
    ASSERT_EQ(h.show("B", "m1", "/rooms/bee").resolved, k_null);
    main->clear_requests();
    h.click(1);
    h.click(1);  // a second click before the page acknowledged: told again, same answer
    EXPECT_EQ(main->scripts().size(), 2u);
    EXPECT_EQ(h.read("A").resolved, clicked(1, "/rooms/one"));
    h.click(2);  // another toast of the same binding: only it is read
    EXPECT_EQ(h.read("A").resolved, clicked(2, "/rooms/two"));
    EXPECT_EQ(h.read("B").resolved, k_null);  // other bindings untouched
    h.click(3);
    EXPECT_EQ(h.read("A").resolved, clicked(2, "/rooms/two"));
    EXPECT_EQ(h.read("B").resolved, clicked(3, "/rooms/bee"));
    ASSERT_EQ(h.ack("A", 2).resolved, k_null);
    EXPECT_EQ(h.read("A").resolved, k_null);
    h.click(2);  // clicked again after the acknowledgement: tapped again
    EXPECT_EQ(h.read("A").resolved, clicked(2, "/rooms/two"));
    EXPECT_EQ(main->scripts().size(), 5u);
}

TEST(ToastClick, ClicksThatFindNothingChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        std::int32_t id;
        const char* action;
    };
    const Case cases[] = {
        {"an id never given out", [](Harness&) {}, 42, "tap"},
        {"expired at 900 s", [](Harness& h) { h.clock.advance(900s); }, 1, "tap"},
        {"evicted by the 65th",
         [](Harness& h) {
             for (int i = 2; i <= 65; ++i) (void)h.show("b", "m" + std::to_string(i));
         },
         1, "tap"},
        {"a dismissal", [](Harness&) {}, 1, "dismiss"},
        {"another action", [](Harness&) {}, 1, "default"},
        {"an action named like a click in other case", [](Harness&) {}, 1, "Tap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto main = h.open_window();
        ASSERT_EQ(h.show("b", "m1").resolved, k_null);
        c.arrange(h);
        main->clear_requests();
        h.click(c.id, c.action);
        EXPECT_TRUE(main->requests().empty());
        EXPECT_EQ(h.read("b").resolved, k_null);
    }
    // A click the facility reports without a toast id.
    Harness h;
    auto main = h.open_window();
    ASSERT_EQ(h.show("b", "m1").resolved, k_null);
    main->clear_requests();
    h.app->notifications()->fire(platform::ToastAction{"tap", std::nullopt});
    h.app->drain_jobs();
    EXPECT_TRUE(main->requests().empty());
    EXPECT_EQ(h.read("b").resolved, k_null);
}

TEST(ToastClick, AMainWindowOffTheServiceOriginIsLeftAloneAndTheClickKept) {
    for (const std::string& page : {std::string("https://example.org/elsewhere"),
                                   std::string("quorvane://localhost/")}) {
        SCOPED_TRACE(page);
        Harness h;
        auto main = h.open_window();
        ASSERT_EQ(h.show("b", "m1", "/rooms/r").resolved, k_null);
        main->set_current_url(page);
        main->clear_requests();
        h.click(1);
        EXPECT_TRUE(main->requests().empty());
        // Back on the dashboard within the 900 s, the page still reads it.
        main->set_current_url(dashboard_url_or_die().href());
        EXPECT_EQ(h.read("b").resolved, clicked(1, "/rooms/r"));
    }
}

TEST(ToastClick, WithoutAMainWindowNothingHappens) {
    Harness h;
    auto other = h.open_window("other");
    {
        auto queue = h.notifications->lock();
        ASSERT_TRUE(queue);
        ASSERT_EQ((*queue)->add("b", "m", "/messages"), 1);
    }
    h.click(1);
    EXPECT_TRUE(other->requests().empty());
}

TEST(ToastClick, AClickOnTheFacilitysThreadReachesTheWindowOnlyOnTheMainThread) {
    Harness h;
    auto main = h.open_window();
    ASSERT_EQ(h.show("b", "m1").resolved, k_null);
    main->clear_requests();
    std::thread facility([&] { h.app->notifications()->fire(platform::ToastAction{"tap", 1}); });
    facility.join();
    EXPECT_TRUE(main->requests().empty());  // posted, not run
    EXPECT_EQ(h.read("b").resolved, clicked(1, "/messages"));  // but recorded at once
    h.app->drain_jobs();
    EXPECT_EQ(main->requests(), k_raised);
}

TEST(Register, ListensToTheFacilityAndFailsWithoutIt) {
    Harness h;
    EXPECT_EQ(h.app->notifications()->listener_count(), 1u);

    auto record = std::make_shared<fakes::FakeRecord>();
    fakes::FakeBuilder builder(record);  // no notification facility
    auto built = builder.build(platform::Context{});
    ASSERT_TRUE(built);
    auto registered = register_(*record->app);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "the notification facility is not registered");
    record->app.reset();
}

}  // namespace
}  // namespace quorvane::desktop_notifications
