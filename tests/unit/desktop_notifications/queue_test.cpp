// The notification queue on its own: ids, duplicates, the bound, expiry, clicks, and the lock.
#include "desktop_notifications/queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/clock.hpp"

namespace quorvane::desktop_notifications {
namespace {

using namespace std::chrono_literals;

std::vector<std::int32_t> ids(const Notifications& n) {
    std::vector<std::int32_t> out;
    for (const auto& item : n.queue()) out.push_back(item.id);
    return out;
}

std::vector<std::int32_t> tapped(const Notifications& n) {
    std::vector<std::int32_t> out;
    for (const auto& item : n.queue())
        if (item.tapped) out.push_back(item.id);
    return out;
}

TEST(NotificationQueue, IdsCountFromOneAndADuplicateUsesNone) {
    support::ManualClock clock;
    Notifications n(clock);
    EXPECT_EQ(n.next_id(), 0);
    EXPECT_EQ(n.add("room-1", "m1", "/rooms/a"), 1);
    EXPECT_EQ(n.add("room-1", "m1", "/rooms/other"), std::nullopt);  // same binding and message
    EXPECT_EQ(n.add("room-1", "m2", "/rooms/a"), 2);
    EXPECT_EQ(n.add("room-2", "m1", "/rooms/a"), 3);  // the same message under another binding
    EXPECT_EQ(ids(n), (std::vector<std::int32_t>{1, 2, 3}));
    // The duplicate changed nothing of the original.
    EXPECT_EQ(n.queue().front().path, "/rooms/a");
    EXPECT_FALSE(n.queue().front().tapped);
}

TEST(NotificationQueue, AnAddedNotificationKeepsWhatItWasGiven) {
    support::ManualClock clock;
    Notifications n(clock);
    const auto created = clock.now();
    ASSERT_EQ(n.add("b", "m", "/messages?with=group:x"), 1);
    const Notification& item = n.queue().front();
    EXPECT_EQ(item.binding, "b");
    EXPECT_EQ(item.message_id, "m");
    EXPECT_EQ(item.path, "/messages?with=group:x");
    EXPECT_EQ(item.created_at, created);
    EXPECT_FALSE(item.tapped);
}

TEST(NotificationQueue, IdsWrapAroundInTwosComplement) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    const std::pair<std::int32_t, std::int32_t> steps[] = {
        {0, 1}, {1, 2}, {max - 1, max}, {max, min}, {min, min + 1}, {-1, 0}};
    for (const auto& [from, to] : steps) {
        SCOPED_TRACE(from);
        EXPECT_EQ(next_notification_id(from), to);
    }
}

TEST(NotificationQueue, The65thNotificationEvictsTheOldestEvenWhenTapped) {
    support::ManualClock clock;
    Notifications n(clock);
    for (int i = 1; i <= 64; ++i) ASSERT_EQ(n.add("b", "m" + std::to_string(i), "/messages"), i);
    ASSERT_TRUE(n.tap(1));
    EXPECT_EQ(n.add("b", "m65", "/messages"), 65);
    ASSERT_EQ(n.queue().size(), k_max_notifications);
    EXPECT_EQ(n.queue().front().id, 2);
    EXPECT_EQ(n.queue().back().id, 65);
    EXPECT_FALSE(n.tap(1));
    EXPECT_EQ(n.pending("b"), nullptr);
    // The evicted message is no longer a duplicate.
    EXPECT_EQ(n.add("b", "m1", "/messages"), 66);
}

TEST(NotificationQueue, ANotificationExpiresAtExactly900Seconds) {
    struct Case {
        std::chrono::milliseconds age;
        bool kept;
    };
    const Case cases[] = {{0ms, true}, {899s, true}, {899'999ms, true}, {900s, false}, {3600s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "age " << c.age.count() << " ms");
        support::ManualClock clock;
        Notifications n(clock);
        ASSERT_EQ(n.add("b", "m", "/rooms/r"), 1);
        ASSERT_EQ(n.add("other", "m", "/rooms/r"), 2);
        ASSERT_TRUE(n.tap(1));
        clock.advance(c.age);
        // Nothing prunes on its own: tap, pending and the queue see the same until prune().
        n.prune();
        EXPECT_EQ(ids(n), (c.kept ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{}));
        EXPECT_EQ(n.pending("b") != nullptr, c.kept);
        EXPECT_EQ(n.tap(2), c.kept);
        // add prunes first: an expired notification no longer blocks its message.
        EXPECT_EQ(n.add("b", "m", "/rooms/r"), c.kept ? std::nullopt : std::optional<std::int32_t>(3));
    }
}

TEST(NotificationQueue, PruneKeepsTheOrderOfTheRest) {
    support::ManualClock clock;
    Notifications n(clock);
    ASSERT_EQ(n.add("b", "old-1", "/messages"), 1);
    ASSERT_EQ(n.add("b", "old-2", "/messages"), 2);
    clock.advance(600s);
    ASSERT_EQ(n.add("b", "new-1", "/messages"), 3);
    ASSERT_EQ(n.add("c", "new-2", "/messages"), 4);
    clock.advance(300s);
    n.prune();
    EXPECT_EQ(ids(n), (std::vector<std::int32_t>{3, 4}));
}

TEST(NotificationQueue, TapLeavesOneTappedNotificationPerBinding) {
    support::ManualClock clock;
    Notifications n(clock);
    // Binding A gets ids 1 and 3, binding B gets 2.
    ASSERT_EQ(n.add("A", "m1", "/messages"), 1);
    ASSERT_EQ(n.add("B", "m1", "/messages"), 2);
    ASSERT_EQ(n.add("A", "m2", "/messages"), 3);
    EXPECT_TRUE(n.tap(2));
    EXPECT_TRUE(n.tap(1));
    EXPECT_EQ(tapped(n), (std::vector<std::int32_t>{1, 2}));
    EXPECT_TRUE(n.tap(3));  // clears 1, sets 3, leaves B's alone
    EXPECT_EQ(tapped(n), (std::vector<std::int32_t>{2, 3}));
    EXPECT_TRUE(n.tap(3));  // a second click on the same one keeps it
    EXPECT_EQ(tapped(n), (std::vector<std::int32_t>{2, 3}));
    ASSERT_NE(n.pending("A"), nullptr);
    EXPECT_EQ(n.pending("A")->id, 3);
    EXPECT_EQ(n.pending("B")->id, 2);
}

TEST(NotificationQueue, TapOfAnIdNotQueuedChangesNothing) {
    support::ManualClock clock;
    Notifications n(clock);
    ASSERT_EQ(n.add("A", "m1", "/messages"), 1);
    ASSERT_EQ(n.add("A", "m2", "/messages"), 2);
    ASSERT_TRUE(n.tap(1));
    for (std::int32_t id : {0, 3, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(n.tap(id));
        EXPECT_EQ(tapped(n), std::vector<std::int32_t>{1});
    }
}

TEST(NotificationQueue, PendingNeedsATappedNotificationOfThatBinding) {
    support::ManualClock clock;
    Notifications n(clock);
    ASSERT_EQ(n.add("A", "m1", "/rooms/x"), 1);
    EXPECT_EQ(n.pending("A"), nullptr);  // queued, not clicked
    EXPECT_EQ(n.pending("a"), nullptr);  // bindings compare byte for byte
    ASSERT_TRUE(n.tap(1));
    ASSERT_NE(n.pending("A"), nullptr);
    EXPECT_EQ(n.pending("A")->path, "/rooms/x");
    EXPECT_EQ(n.pending("a"), nullptr);
    EXPECT_EQ(n.pending("B"), nullptr);
}

TEST(NotificationQueue, AcknowledgeClearsOnlyItsOwnBindingsNotificationAndNeverPrunes) {
    support::ManualClock clock;
    Notifications n(clock);
    ASSERT_EQ(n.add("A", "m1", "/messages"), 1);
    ASSERT_EQ(n.add("B", "m1", "/messages"), 2);
    ASSERT_TRUE(n.tap(1));
    ASSERT_TRUE(n.tap(2));
    n.acknowledge("A", 2);  // B's id under A's binding
    n.acknowledge("A", 7);  // never given out
    EXPECT_EQ(tapped(n), (std::vector<std::int32_t>{1, 2}));
    clock.advance(900s);
    n.acknowledge("A", 1);
    EXPECT_EQ(tapped(n), std::vector<std::int32_t>{2});
    EXPECT_EQ(ids(n), (std::vector<std::int32_t>{1, 2}));  // both expired, neither removed
    // Clicked again after the acknowledgement: tapped again.
    ASSERT_TRUE(n.tap(1));
    EXPECT_EQ(tapped(n), (std::vector<std::int32_t>{1, 2}));
}

TEST(DesktopNotificationsState, StartsEmptyAndAFaultInsideTheLockBreaksItForGood) {
    support::ManualClock clock;
    DesktopNotifications state(clock);
    {
        auto queue = state.lock();
        ASSERT_TRUE(queue);
        EXPECT_TRUE((*queue)->queue().empty());
        EXPECT_EQ((*queue)->next_id(), 0);
        EXPECT_EQ((*queue)->add("b", "m", "/messages"), 1);
    }
    EXPECT_FALSE(state.is_broken());
    EXPECT_THROW(
        {
            auto queue = state.lock();
            ASSERT_TRUE(queue);
            throw std::runtime_error("fault while holding the notification queue");
        },
        std::runtime_error);
    EXPECT_TRUE(state.is_broken());
    EXPECT_FALSE(state.lock());
    EXPECT_FALSE(state.lock());
}

}  // namespace
}  // namespace quorvane::desktop_notifications
