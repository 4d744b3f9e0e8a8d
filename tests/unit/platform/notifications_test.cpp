#include "platform/gtk/notifications.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/activation.hpp"
#include "test_bus.hpp"

namespace quorvane::platform::gtk {
namespace {

using testing::bus_address;
using testing::MockNotificationServer;
using testing::Peer;
using testing::wait_until;

// What one listener heard: the action, the toast id, and the activation token that was
// waiting for the window when the listener ran.
struct Heard {
    std::string action;
    std::optional<std::int32_t> toast_id;
    std::optional<std::string> token;
    friend bool operator==(const Heard&, const Heard&) = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << h.action << " " << (h.toast_id ? std::to_string(*h.toast_id) : "-") << " "
               << h.token.value_or("-");
}

class Listener {
public:
    void attach(DbusNotifications& notifications, bool takes_token) {
        notifications.on_action([this, takes_token](const ToastAction& action) {
            std::optional<std::string> token;
            if (takes_token) token = take_activation_token();
            std::scoped_lock held(m_mutex);
            m_heard.push_back(Heard{action.action, action.toast_id, token});
        });
    }
    std::vector<Heard> heard() const {
        std::scoped_lock held(m_mutex);
        return m_heard;
    }
    // Waits (bounded, to avoid hanging) until `count` actions have been heard.
    std::vector<Heard> wait_for(std::size_t count) const {
        (void)wait_until([&] { return heard().size() >= count; });
        return heard();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Heard> m_heard;
};

// show() and its answer: the facility's callback, waited for (bounded) on the test's thread.
Result<> shown(DbusNotifications& notifications, const Toast& toast) {
    auto answer = std::make_shared<std::promise<Result<>>>();
    auto future = answer->get_future();
    notifications.show(toast, [answer](Result<> outcome) { answer->set_value(std::move(outcome)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::unexpected(Error{"no answer within 10 s"});
    return future.get();
}

GVariant* action(std::uint32_t id, const char* key) { return g_variant_new("(us)", id, key); }
GVariant* token(std::uint32_t id, const char* text) { return g_variant_new("(us)", id, text); }
GVariant* closed(std::uint32_t id) { return g_variant_new("(uu)", id, 2u); }

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        (void)take_activation_token();
        listener.attach(notifications, true);
    }

    void show(std::int32_t id) {
        const auto outcome = shown(notifications, Toast{id, "Quorvane"});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    }

    MockNotificationServer server;
    DbusNotifications notifications{"Quorvane", "com.quorvane.app", bus_address()};
    Listener listener;
};

TEST_F(NotificationsTest, NotifyNamesTheProductTheAppIconTheDesktopEntryAndAClickAction) {
    show(5);
    show(6);
    const std::string expected =
        "('Quorvane', uint32 0, 'com.quorvane.app', 'Quorvane', '', ['default', 'Open'], "
        "{'desktop-entry': <'com.quorvane.app'>}, -1)";
    EXPECT_EQ(server.notify_calls(), (std::vector<std::string>{expected, expected}));
}

TEST_F(NotificationsTest, AClickReachesEveryListenerAsTapWithTheShellsId) {
    Listener second;
    second.attach(notifications, false);
    show(5);  // the server's id 1
    show(9);  // the server's id 2
    server.emit("ActionInvoked", action(2, "default"));
    server.emit("ActionInvoked", action(1, "default"));
    const std::vector<Heard> expected = {{"tap", 9, std::nullopt}, {"tap", 5, std::nullopt}};
    EXPECT_EQ(listener.wait_for(2), expected);
    EXPECT_EQ(second.wait_for(2), expected);
}

// Each case shows one toast (the server's id `n`), lets the server send `signals` about it,
// then shows another and clicks it. Only that last click may be heard.
TEST(NotificationResponses, OnlyTheDefaultActionOfAKnownToastIsReported) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, GVariant* (*)(std::uint32_t)>> signals;
    };
    const std::vector<Case> cases = {
        {"another action", {{"ActionInvoked", [](std::uint32_t n) { return action(n, "Open"); }}}},
        {"an action without a key",
         {{"ActionInvoked", [](std::uint32_t n) { return action(n, ""); }}}},
        {"a toast the server never showed for us",
         {{"ActionInvoked", [](std::uint32_t n) { return action(n + 100, "default"); }}}},
        {"a click after the toast was closed",
         {{"NotificationClosed", closed},
          {"ActionInvoked", [](std::uint32_t n) { return action(n, "default"); }}}},
        {"a closed toast alone", {{"NotificationClosed", closed}}},
        {"a token alone", {{"ActivationToken", [](std::uint32_t n) { return token(n, "t"); }}}},
    };
    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    DbusNotifications notifications("Quorvane", "com.quorvane.app", bus_address());
    Listener listener;
    listener.attach(notifications, false);
    std::uint32_t next_server_id = 1;
    std::int32_t next_toast = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = listener.heard().size();
        const std::uint32_t first = next_server_id++;
        ASSERT_TRUE(shown(notifications, Toast{next_toast++, "Quorvane"}).has_value());
        for (const auto& [signal, params] : c.signals) server.emit(signal, params(first));
        const std::uint32_t sentinel = next_server_id++;
        const std::int32_t sentinel_toast = next_toast++;
        ASSERT_TRUE(shown(notifications, Toast{sentinel_toast, "Quorvane"}).has_value());
        server.emit("ActionInvoked", action(sentinel, "default"));
        const auto heard = listener.wait_for(before + 1);
        ASSERT_GE(heard.size(), before + 1);
        EXPECT_EQ(std::vector<Heard>(heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end()),
                  (std::vector<Heard>{{"tap", sentinel_toast, std::nullopt}}));
    }
}

TEST_F(NotificationsTest, SignalsFromAnotherPeerAreIgnored) {
    show(5);
    Peer intruder;
    ASSERT_NE(intruder.unique_name(), "");
    intruder.emit_toast_signal("ActivationToken", token(1, "forged"));
    intruder.emit_toast_signal("ActionInvoked", action(1, "default"));
    intruder.emit_toast_signal("NotificationClosed", closed(1));
    // Had the intruder been heard, its click would come first, or the toast would be forgotten.
    server.emit("ActionInvoked", action(1, "default"));
    EXPECT_EQ(listener.wait_for(1), (std::vector<Heard>{{"tap", 5, std::nullopt}}));
}

TEST_F(NotificationsTest, TheActivationTokenOfAClickIsWaitingWhenListenersRun) {
    show(5);
    show(6);
    server.emit("ActivationToken", token(1, "token-for-5"));
    server.emit("ActionInvoked", action(1, "default"));
    // A token for a toast that is then dismissed is not handed to a later click.
    server.emit("ActivationToken", token(2, "token-for-6"));
    server.emit("ActionInvoked", action(2, "Open"));
    server.emit("ActionInvoked", action(2, "default"));
    server.emit("ActionInvoked", action(1, "default"));
    EXPECT_EQ(listener.wait_for(3), (std::vector<Heard>{{"tap", 5, "token-for-5"},
                                                        {"tap", 6, "token-for-6"},
                                                        {"tap", 5, std::nullopt}}));
}

TEST_F(NotificationsTest, OnlyTheNewestToastsAreRemembered) {
    for (std::size_t i = 0; i <= k_remembered_toasts; ++i) show(static_cast<std::int32_t>(1000 + i));
    server.emit("ActionInvoked", action(1, "default"));  // the oldest, forgotten
    server.emit("ActionInvoked", action(2, "default"));
    server.emit("ActionInvoked", action(static_cast<std::uint32_t>(k_remembered_toasts + 1), "default"));
    EXPECT_EQ(listener.wait_for(2),
              (std::vector<Heard>{{"tap", 1001, std::nullopt},
                                  {"tap", static_cast<std::int32_t>(1000 + k_remembered_toasts),
                                   std::nullopt}}));
}

TEST(NotificationServer, ShowFailsWithoutAServerAndRecoversWhenOneComes) {
    DbusNotifications notifications("Quorvane", "com.quorvane.app", bus_address());
    Listener listener;
    listener.attach(notifications, false);
    EXPECT_FALSE(shown(notifications, Toast{1, "Quorvane"}).has_value());

    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(shown(notifications, Toast{2, "Quorvane"}).has_value());
    server.emit("ActionInvoked", action(1, "default"));
    EXPECT_EQ(listener.wait_for(1), (std::vector<Heard>{{"tap", 2, std::nullopt}}));
}

// A peer that takes the server's name and never answers: show() hands the toast over and
// returns before any answer, and the answer, when the D-Bus time-out passes, is a failure;
// the facility then shows toasts again for a server that answers.
TEST(NotificationServer, ASilentServerIsAFailureOfThatToastAlone) {
    Peer silent;
    ASSERT_NE(silent.unique_name(), "");
    // Method calls to it are swallowed before GDBus could answer them.
    const guint filter = g_dbus_connection_add_filter(
        silent.connection(),
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) noexcept -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        silent.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    DbusNotifications notifications("Quorvane", "com.quorvane.app", bus_address());
    std::promise<Result<>> answer;
    auto future = answer.get_future();
    std::atomic<bool> returned = false;
    std::atomic<bool> answered_before_return = false;
    notifications.show(Toast{1, "Quorvane"}, [&](Result<> outcome) {
        answered_before_return = !returned;
        answer.set_value(std::move(outcome));
    });
    returned = true;
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(answered_before_return) << "show() waited for the server";
    EXPECT_FALSE(future.get().has_value());

    g_dbus_connection_remove_filter(silent.connection(), filter);
    GVariant* released = g_dbus_connection_call_sync(
        silent.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
    MockNotificationServer server;
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(shown(notifications, Toast{2, "Quorvane"}).has_value());
}

TEST(NotificationServer, ShowFailsWithoutABus) {
    DbusNotifications notifications("Quorvane", "com.quorvane.app",
                                    "unix:path=/nonexistent/quorvane-test-bus");
    EXPECT_FALSE(shown(notifications, Toast{1, "Quorvane"}).has_value());
    EXPECT_FALSE(shown(notifications, Toast{2, "Quorvane"}).has_value());
}

TEST(NotificationServer, ATitleThatIsNotUtf8IsRefused) {
    DbusNotifications notifications("Quorvane", "com.quorvane.app", bus_address());
    EXPECT_FALSE(shown(notifications, Toast{1, "Quor\xFFvane"}).has_value());
}

TEST(NotificationServer, ANewServerIsFollowedAndTheOldOnesToastsForgotten) {
    DbusNotifications notifications("Quorvane", "com.quorvane.app", bus_address());
    Listener listener;
    listener.attach(notifications, false);
    {
        MockNotificationServer first;
        ASSERT_TRUE(first.running());
        ASSERT_TRUE(shown(notifications, Toast{1, "Quorvane"}).has_value());  // first's id 1
        ASSERT_TRUE(shown(notifications, Toast{2, "Quorvane"}).has_value());  // first's id 2
    }
    MockNotificationServer second;
    ASSERT_TRUE(second.running());
    ASSERT_TRUE(shown(notifications, Toast{7, "Quorvane"}).has_value());  // second's id 1
    second.emit("ActionInvoked", action(2, "default"));  // an id of the first server's
    second.emit("ActionInvoked", action(1, "default"));
    EXPECT_EQ(listener.wait_for(1), (std::vector<Heard>{{"tap", 7, std::nullopt}}));
}

}  // namespace
}  // namespace quorvane::platform::gtk
