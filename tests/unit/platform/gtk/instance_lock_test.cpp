#include "platform/gtk/instance_lock.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "test_bus.hpp"

namespace quorvane::platform::gtk {
namespace {

using testing::Peer;

// Runs `work` on another thread while this one serves the default main context, where
// GApplication answers the bus.
template <class T>
T while_serving(std::function<T()> work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    return result.get();
}

bool own_name(GDBusConnection* connection, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code == 1;  // PRIMARY_OWNER
}

// A launch's budget in the program is sized for a desktop's bus; the cases that are about what
// is handed over give the bus as long as a loaded machine (or a sanitizer build) needs.
constexpr ForwardTiming k_unhurried{.attempts = 40, .pause = std::chrono::milliseconds(25),
                                    .budget = std::chrono::seconds(60)};

struct Received {
    std::vector<std::string> args;
    std::string cwd;
};

TEST(ForwardingLimits, BoundCountAndSize) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t cwd_bytes;
        bool within;
    };
    const std::vector<Case> cases = {
        {"a program path and a link", {"/usr/bin/quorvane-shell", "com.quorvane.app://auth?state=s"}, 5, true},
        {"nothing at all", {}, 0, true},
        {"the most arguments", std::vector<std::string>(k_max_forwarded_arguments, "a"), 1, true},
        {"one argument too many", std::vector<std::string>(k_max_forwarded_arguments + 1, ""), 0, false},
        {"the most bytes", {std::string(k_max_forwarded_bytes - 10, 'x')}, 10, true},
        {"one byte too many in an argument", {std::string(k_max_forwarded_bytes + 1, 'x')}, 0, false},
        {"one byte too many with the directory", {std::string(k_max_forwarded_bytes - 10, 'x')}, 11, false},
        {"many arguments adding up", std::vector<std::string>(16, std::string(k_max_forwarded_bytes / 16 + 1, 'x')), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(within_forwarding_limits(c.args, std::string(c.cwd_bytes, '/')), c.within);
    }
}

TEST(ApplicationObjectPath, FollowsGApplication) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"com.quorvane.app", "/com/quorvane/app"},
        {"org.example.my-app", "/org/example/my_app"},
        {"org.example.2d", "/org/example/_2d"},
        {"org.e9.app", "/org/e9/app"},
    };
    for (const auto& [identifier, path] : cases) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(application_object_path(identifier), path);
    }
}

TEST(InstanceLock, HandsALaterLaunchToTheRunningCopy) {
    std::optional<Received> received;
    auto lock = InstanceLock::acquire("com.quorvane.test.primary", Uniqueness::Unique,
                                      [&](std::vector<std::string> args, std::string cwd, std::optional<std::string>) {
                                          received = Received{std::move(args), std::move(cwd)};
                                      },
                                      k_unhurried);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE((*lock)->is_remote());
    ASSERT_NE((*lock)->connection(), nullptr);

    Peer later;
    const std::vector<std::string> args = {"/usr/bin/quorvane-shell", "com.quorvane.app://auth?code=c&state=s"};
    const auto forwarded = while_serving<Forwarded>([&] {
        return forward_to_primary(later.connection(), "com.quorvane.test.primary", args, "/home/user/work",
                                  k_unhurried);
    });
    EXPECT_EQ(forwarded, Forwarded::Answered);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, args);
    EXPECT_EQ(received->cwd, "/home/user/work");
}

TEST(InstanceLock, HandsOnTheLaunchersActivationToken) {
    struct Case {
        const char* name;
        LaunchActivation sent;
        std::optional<std::string> received;
    };
    const std::string too_long(k_max_activation_token_bytes + 1, 'x');
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"an X11 startup id", {.startup_id = "launcher-1-host-quorvane-0_TIME123"},
         "launcher-1-host-quorvane-0_TIME123"},
        {"a Wayland activation token", {.activation_token = "f00dfeed"}, "f00dfeed"},
        {"both: the activation token", {.activation_token = "token-a", .startup_id = "id-b"}, "token-a"},
        {"a token too long falls back to the startup id", {.activation_token = too_long, .startup_id = "id-b"},
         "id-b"},
        {"control characters are no token", {.activation_token = "a\nb", .startup_id = "c\td"}, std::nullopt},
        {"empty texts", {.activation_token = "", .startup_id = ""}, std::nullopt},
        {"not UTF-8: not sent", {.activation_token = "\xff\xfe", .startup_id = "id-c"}, "id-c"},
    };
    std::optional<std::optional<std::string>> received;
    auto lock = InstanceLock::acquire("com.quorvane.test.tokens", Uniqueness::Unique,
                                      [&](std::vector<std::string>, std::string, std::optional<std::string> token) {
                                          received = std::move(token);
                                      },
                                      k_unhurried);
    ASSERT_TRUE(lock) << lock.error().message;
    Peer later;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.reset();
        const auto forwarded = while_serving<Forwarded>([&] {
            return forward_to_primary(later.connection(), "com.quorvane.test.tokens", {"/usr/bin/quorvane-shell"},
                                      "/", k_unhurried, std::nullopt, c.sent);
        });
        EXPECT_EQ(forwarded, Forwarded::Answered);
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, c.received);
    }
}

TEST(LaunchActivation, ComesFromTheLaunchersVariables) {
    ::setenv("XDG_ACTIVATION_TOKEN", "token-1", 1);
    ::setenv("DESKTOP_STARTUP_ID", "id-1_TIME5", 1);
    auto both = launch_activation_from_environment();
    EXPECT_EQ(both.activation_token, "token-1");
    EXPECT_EQ(both.startup_id, "id-1_TIME5");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::setenv("DESKTOP_STARTUP_ID", "", 1);
    auto none = launch_activation_from_environment();
    EXPECT_EQ(none.activation_token, std::nullopt);
    EXPECT_EQ(none.startup_id, std::nullopt);
    ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST(InstanceLock, DropsACommandLineOverTheLimits) {
    int calls = 0;
    auto lock = InstanceLock::acquire("com.quorvane.test.limits", Uniqueness::Unique,
                                      [&](std::vector<std::string>, std::string, std::optional<std::string>) { ++calls; },
                                      k_unhurried);
    ASSERT_TRUE(lock) << lock.error().message;
    Peer later;
    const std::vector<std::vector<std::string>> oversized = {
        std::vector<std::string>(k_max_forwarded_arguments + 1, "x"),
        {"/usr/bin/quorvane-shell", std::string(k_max_forwarded_bytes, 'x')},
    };
    for (const auto& args : oversized) {
        const auto forwarded = while_serving<Forwarded>(
            [&] { return forward_to_primary(later.connection(), "com.quorvane.test.limits", args, "/", k_unhurried); });
        EXPECT_EQ(forwarded, Forwarded::Answered);  // answered, and dropped
    }
    EXPECT_EQ(calls, 0);
    // A command line within the limits still gets through afterwards.
    (void)while_serving<Forwarded>([&] {
        return forward_to_primary(later.connection(), "com.quorvane.test.limits", {"/usr/bin/quorvane-shell"}, "/",
                                  k_unhurried);
    });
    EXPECT_EQ(calls, 1);
}

TEST(InstanceLock, IsRemoteWhenAnotherCopyOwnsTheName) {
    Peer running;
    ASSERT_TRUE(own_name(running.connection(), "com.quorvane.test.taken"));
    int calls = 0;
    auto lock = InstanceLock::acquire("com.quorvane.test.taken", Uniqueness::Unique,
                                      [&](std::vector<std::string>, std::string, std::optional<std::string>) { ++calls; },
                                      k_unhurried);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE((*lock)->is_remote());
    // The owner here is no GApplication: the bus says so at once, and nothing waits.
    EXPECT_EQ((*lock)->forward({"/usr/bin/quorvane-shell"}, "/"), Forwarded::Failed);

    auto alone = InstanceLock::acquire("com.quorvane.test.taken", Uniqueness::NonUnique, nullptr);
    ASSERT_TRUE(alone) << alone.error().message;
    EXPECT_FALSE((*alone)->is_remote());
    EXPECT_EQ(calls, 0);
}

// Owns a name and takes CommandLine calls without ever answering them, like a running copy
// whose loop is stuck.
class SilentCopy {
public:
    explicit SilentCopy(const char* identifier) {
        static constexpr const char* k_xml =
            "<node><interface name='org.gtk.Application'><method name='CommandLine'>"
            "<arg type='o' direction='in'/><arg type='aay' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='out'/>"
            "</method></interface></node>";
        m_node = g_dbus_node_info_new_for_xml(k_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                static_cast<SilentCopy*>(data)->m_held.push_back(invocation);  // never answered
            },
            nullptr, nullptr, {}};
        m_registration = g_dbus_connection_register_object(
            m_peer.connection(), application_object_path(identifier).c_str(), m_node->interfaces[0],
            &vtable, this, nullptr, nullptr);
        m_owned = own_name(m_peer.connection(), identifier);
    }
    ~SilentCopy() {
        for (auto* invocation : m_held)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
        g_dbus_connection_unregister_object(m_peer.connection(), m_registration);
        g_dbus_node_info_unref(m_node);
    }
    SilentCopy(const SilentCopy&) = delete;
    SilentCopy& operator=(const SilentCopy&) = delete;
    [[nodiscard]] bool owned() const { return m_owned && m_registration != 0; }

private:
    Peer m_peer;
    GDBusNodeInfo* m_node = nullptr;
    guint m_registration = 0;
    bool m_owned = false;
    std::vector<GDBusMethodInvocation*> m_held;
};

TEST(Forwarding, EndsWhenTheRunningCopyNeverAnswers) {
    SilentCopy silent("com.quorvane.test.silent");
    ASSERT_TRUE(silent.owned());
    Peer later;
    const ForwardTiming timing{.attempts = 40, .pause = std::chrono::milliseconds(25),
                               .budget = std::chrono::milliseconds(200)};
    const auto forwarded = while_serving<Forwarded>([&] {
        return forward_to_primary(later.connection(), "com.quorvane.test.silent", {"/usr/bin/quorvane-shell"}, "/", timing);
    });
    EXPECT_EQ(forwarded, Forwarded::NoAnswer);
}

TEST(Forwarding, GivesUpWhenNoCopyOwnsTheName) {
    Peer later;
    const ForwardTiming timing{.attempts = 3, .pause = std::chrono::milliseconds(1),
                               .budget = std::chrono::seconds(60)};
    EXPECT_EQ(forward_to_primary(later.connection(), "com.quorvane.test.nobody", {"/usr/bin/quorvane-shell"}, "/", timing),
              Forwarded::Unreachable);
    EXPECT_EQ(forward_to_primary(nullptr, "com.quorvane.test.nobody", {}, "/"), Forwarded::Failed);
}

TEST(InstanceLock, RefusesAnIdentifierThatIsNoApplicationId) {
    for (const char* identifier : {"", "quorvane", "com..app", "com.quorvane.app/"}) {
        SCOPED_TRACE(identifier);
        auto lock = InstanceLock::acquire(identifier, Uniqueness::Unique, nullptr);
        ASSERT_FALSE(lock);
        EXPECT_NE(lock.error().message.find("not a valid application id"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane::platform::gtk
