// The application of the Linux backend without a display: a stand-in for the web-view module
// records the windows asked for, and the test plays the module's part towards the program.

#include "platform/gtk/application.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/languages.hpp"
#include "platform/gtk/opener.hpp"
#include "platform/gtk/instance_lock.hpp"
#include "test_bus.hpp"

namespace quorvane::platform::gtk {
namespace {

using Json = nlohmann::json;

class StubWindow final : public Window {
public:
    explicit StubWindow(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const override { return m_label; }
    Result<> show() override { return {}; }
    Result<> set_focus() override { return {}; }
    Result<> unminimize() override { return {}; }
    Result<bool> is_focused() const override { return false; }
    Result<url::Url> current_url() const override { return std::unexpected(Error{"none"}); }
    Result<> navigate(const url::Url&) override { return {}; }
    Result<> eval(std::string_view) override { return {}; }

private:
    std::string m_label;
};

class StubModule final : public WebViewModule {
public:
    Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
        auto window = std::make_shared<StubWindow>(request.config.label);
        requests.push_back(std::move(request));
        return window;
    }
    GAppLaunchContext* new_launch_context() override { return nullptr; }
    std::vector<WebViewWindowRequest> requests;
};

// Admits "allowed" from the window "main" on https://service.test.
class TestAuthority final : public Authority {
public:
    Access check(std::string_view command, std::string_view window, std::string_view,
                 const url::Url& page) const override {
        return command == "allowed" && window == "main" && page.hostname() == "service.test"
                   ? Access::Allowed
                   : Access::Refused;
    }
};

class RecordingReply final : public BridgeReply {
public:
    explicit RecordingReply(std::vector<std::string>& into) : m_into(into) {}
    void send(std::string text) override { m_into.push_back(std::move(text)); }

private:
    std::vector<std::string>& m_into;
};

std::string describe(const RunEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Ready>) return "ready";
            if constexpr (std::is_same_v<E, Exit>) return "exit";
            if constexpr (std::is_same_v<E, ExitRequested>)
                return e.code ? "exit_requested " + std::to_string(*e.code) : "exit_requested";
            if constexpr (std::is_same_v<E, WindowEvent>)
                return "window " + e.label + " " +
                       std::to_string(static_cast<int>(e.kind));
        },
        event);
}

WindowConfig labelled(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    return config;
}

const std::string k_destroyed = std::to_string(static_cast<int>(WindowEvent::Kind::Destroyed));

// One application with the stub module; the test sees the module and the host it was given.
class ApplicationTest : public ::testing::Test {
protected:
    std::unique_ptr<Builder> builder(std::optional<std::string> early_identifier = std::nullopt) {
        return make_builder([this](WebViewHost& given, const WebViewSettings& with) {
            ++opened;
            host = &given;
            settings = with;
            auto made = std::make_unique<StubModule>();
            module = made.get();
            return Result<std::unique_ptr<WebViewModule>>(std::move(made));
        }, std::move(early_identifier));
    }

    Context context(std::string identifier = "com.quorvane.test.app") {
        Context c;
        c.identifier = std::move(identifier);
        c.package.product_name = "Quorvane";
        c.authority = std::make_shared<TestAuthority>();
        return c;
    }

    std::unique_ptr<App> build(Builder& b, Context c) {
        auto built = b.build(std::move(c));
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
        return built ? std::move(*built) : nullptr;
    }

    // Runs the loop, recording every event; `on_event` acts on them as well.
    int run(App& app, std::function<void(AppHandle&, const RunEvent&)> on_event = {}) {
        return app.run([&, on_event](AppHandle& handle, const RunEvent& event) {
            events.push_back(describe(event));
            if (on_event) on_event(handle, event);
        });
    }

    int opened = 0;
    WebViewHost* host = nullptr;
    std::optional<WebViewSettings> settings;
    StubModule* module = nullptr;
    std::vector<std::string> events;
};

TEST_F(ApplicationTest, RunsSetupOnceThenReadyThenTheLoopUntilAnExitGoesAhead) {
    auto b = builder();
    int setups = 0;
    b->setup([&](AppHandle&) {
        ++setups;
        events.emplace_back("setup");
        return Result<>{};
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    const int status = run(*app, [](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) handle.exit(7);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"setup", "ready", "exit_requested 7", "exit"}));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->asset_scheme, "quorvane");
    EXPECT_EQ(settings->bridge_key.size(), 32u);
    EXPECT_EQ(settings->identifier, "com.quorvane.test.app");
}

TEST_F(ApplicationTest, AHandlerCanHoldAnExitBack) {
    auto b = builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    int requests = 0;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) handle.exit(1);
        if (const auto* asked = std::get_if<ExitRequested>(&event); asked && ++requests == 1) {
            asked->prevent_exit();
            handle.exit(2);  // what the update installer does once it is done
        }
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested 1", "exit_requested 2", "exit"}));
}

TEST_F(ApplicationTest, AnExitSignalRaisesTheExitRequestOnTheMainThread) {
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signum);
        events.clear();
        auto b = builder();
        auto app = build(*b, context());
        ASSERT_TRUE(app);
        std::thread::id asked_on;
        const int status = run(*app, [&](AppHandle&, const RunEvent& event) {
            if (std::holds_alternative<Ready>(event)) ::kill(::getpid(), signum);
            if (std::holds_alternative<ExitRequested>(event)) asked_on = std::this_thread::get_id();
        });
        // The same request as closing the last window: no status, and the exit goes ahead.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
        EXPECT_EQ(asked_on, std::this_thread::get_id());
    }
}

TEST_F(ApplicationTest, ASecondSignalDuringTheExitEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto b = builder();
            auto app = build(*b, context());
            (void)run(*app, [](AppHandle&, const RunEvent& event) {
                if (std::holds_alternative<Ready>(event)) ::kill(::getpid(), SIGTERM);
                // An update being installed holds the exit back; the user runs out of patience.
                if (const auto* asked = std::get_if<ExitRequested>(&event)) {
                    asked->prevent_exit();
                    ::kill(::getpid(), SIGINT);
                    // Only reached if the second signal were swallowed.
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    std::_Exit(3);
                }
            });
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(ApplicationTest, ALaterLaunchsTokenRaisesTheWindowItShows) {
    auto b = builder();
    std::optional<std::string> token_at_focus;
    b->instance_lock([&](AppHandle& handle, std::vector<std::string>, std::string) {
        // What the window's set_focus does.
        token_at_focus = dynamic_cast<WebViewHost&>(handle).take_activation_token();
        handle.exit(0);
    });
    auto app = build(*b, context("com.quorvane.test.token_app"));
    ASSERT_TRUE(app);
    testing::Peer later;
    std::future<Forwarded> forwarded;
    (void)run(*app, [&](AppHandle&, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event))
            forwarded = std::async(std::launch::async, [&] {
                return forward_to_primary(later.connection(), "com.quorvane.test.token_app",
                                          {"/usr/bin/quorvane-shell"}, "/", {}, std::nullopt,
                                          {.startup_id = "launcher-7_TIME99"});
            });
    });
    EXPECT_EQ(forwarded.get(), Forwarded::Answered);
    EXPECT_EQ(token_at_focus, "launcher-7_TIME99");
    EXPECT_EQ(host->take_activation_token(), std::nullopt) << "a token serves one raise";
}

TEST_F(ApplicationTest, ASetupFailureEndsWithStatus101BeforeReady) {
    auto b = builder();
    b->setup([](AppHandle&) { return Result<>(std::unexpected(Error{"boom"})); });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    ::testing::internal::CaptureStderr();
    const int status = run(*app);
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_EQ(err, "Failed to setup app: boom\n");
    EXPECT_TRUE(events.empty());
}

TEST_F(ApplicationTest, ClosingTheLastWindowRequestsAnExitWithoutStatus) {
    auto b = builder();
    b->setup([](AppHandle& app) {
        auto window = app.create_window(labelled("main"));
        return window ? Result<>{} : Result<>(std::unexpected(window.error()));
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    std::shared_ptr<Window> seen_during_close;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) {
            EXPECT_NE(handle.get_window("main"), nullptr);
            handle.run_on_main_thread([this] { host->window_destroyed("main"); });
        }
        if (std::holds_alternative<ExitRequested>(event)) seen_during_close = handle.get_window("main");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen_during_close, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "window main " + k_destroyed, "exit_requested", "exit"}));
}

TEST_F(ApplicationTest, WindowsGetTheBridgeFirstThenLinkInterceptionThenPageScripts) {
    struct Case {
        const char* name;
        bool opener;
        LinkInterception interception;
        std::size_t platform_scripts;
    };
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(variable);
    const std::vector<Case> cases = {
        {"opener with interception", true, LinkInterception::On, 1},
        {"opener without interception", true, LinkInterception::Off, 0},
        {"no opener", false, LinkInterception::On, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = builder();
        if (c.opener) b->opener(c.interception);
        b->setup([](AppHandle& app) {
            auto config = labelled("main");
            config.title = "Quorvane";
            config.inner_size = {1280, 800};
            config.page_scripts = {"first();", "second();"};
            auto made = app.create_window(std::move(config));
            if (!made) return Result<>(std::unexpected(made.error()));
            auto again = app.create_window(labelled("main"));
            EXPECT_FALSE(again);
            auto elsewhere = std::async(std::launch::async, [&] { return app.create_window(labelled("other")); }).get();
            EXPECT_FALSE(elsewhere);
            return Result<>{};
        });
        auto app = build(*b, context());
        ASSERT_TRUE(app);
        (void)run(*app, [](AppHandle& handle, const RunEvent& event) {
            if (std::holds_alternative<Ready>(event)) handle.exit(0);
        });
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(module->requests.size(), 1u);
        const auto& request = module->requests[0];
        EXPECT_EQ(request.initial_uri, "quorvane://localhost/");
        EXPECT_EQ(request.config.title, "Quorvane");
        EXPECT_EQ(request.config.inner_size.width, 1280u);
        EXPECT_EQ(request.config.page_scripts, (std::vector<std::string>{"first();", "second();"}));
        // The bridge is the web-process extension's, not a script's.
        ASSERT_EQ(request.platform_scripts.size(), c.platform_scripts);
        if (c.platform_scripts == 1) {
            EXPECT_EQ(request.platform_scripts[0], link_interception_script());
        }
        events.clear();
    }
}

TEST_F(ApplicationTest, BuiltInPagesGetTheUsersWholeLanguageList) {
    ::setenv("LANGUAGE", "sr:de_AT", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    auto b = builder();
    b->setup([](AppHandle& app) {
        auto made = app.create_window(labelled("main"));
        return made ? Result<>{} : Result<>(std::unexpected(made.error()));
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    (void)run(*app, [](AppHandle& handle, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event)) handle.exit(0);
    });
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->languages, (std::vector<std::string>{"sr", "de-AT"}));  // Accept-Language
    ASSERT_EQ(module->requests.size(), 1u);
    const auto& scripts = module->requests[0].platform_scripts;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], navigator_languages_script({"sr", "de-AT"}, "quorvane"));
    EXPECT_NE(scripts[0].find(R"(["sr","de-AT"])"), std::string::npos);
    EXPECT_NE(scripts[0].find(R"(location.protocol !== "quorvane:")"), std::string::npos);
}

TEST_F(ApplicationTest, FacilitiesAreThoseRegistered) {
    auto b = builder();
    b->notifications().deep_links().opener(LinkInterception::On);
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    auto& handle = app->handle();
    EXPECT_NE(handle.facility<Notifications>(), nullptr);
    EXPECT_NE(handle.facility<DeepLinks>(), nullptr);
    EXPECT_NE(handle.facility<Opener>(), nullptr);
    EXPECT_EQ(handle.facility<Updater>(), nullptr);
    ASSERT_TRUE(handle.register_updater("RWQ..."));
    EXPECT_NE(handle.facility<Updater>(), nullptr);
    EXPECT_FALSE(handle.register_updater("RWQ..."));  // one updater per run

    auto bare = builder();
    auto plain = build(*bare, context());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->handle().facility<Notifications>(), nullptr);
    EXPECT_EQ(plain->handle().facility<DeepLinks>(), nullptr);
    EXPECT_EQ(plain->handle().facility<Opener>(), nullptr);
}

TEST_F(ApplicationTest, TasksAreStoppedAndAwaitedWhenTheLoopEnds) {
    auto b = builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    std::atomic<bool> started = false, stopped = false;
    const int status = run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (!std::holds_alternative<Ready>(event)) return;
        handle.spawn([&](std::stop_token stop) {
            started = true;
            // Waits as the update check does between attempts: until stopped.
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            (void)never.wait_for(lock, stop, std::chrono::hours(1), [] { return false; });
            stopped = stop.stop_requested();
        });
        handle.exit(3);
    });
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);  // run() returned only after the task had seen the stop
    // Spawning after the end does nothing.
    bool late = false;
    app->handle().spawn([&](std::stop_token) { late = true; });
    EXPECT_FALSE(late);
}

TEST_F(ApplicationTest, ManagedStateIsOneValuePerType) {
    auto b = builder();
    b->manage(std::make_shared<int>(42));
    b->manage(std::make_shared<int>(43));  // the first placed stays
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    auto& handle = app->handle();
    ASSERT_NE(handle.state<int>(), nullptr);
    EXPECT_EQ(*handle.state<int>(), 42);
    EXPECT_FALSE(handle.manage(std::make_shared<int>(1)));
    EXPECT_EQ(handle.state<std::string>(), nullptr);
    EXPECT_TRUE(handle.manage(std::make_shared<std::string>("s")));
    EXPECT_EQ(*handle.state<std::string>(), "s");
}

TEST_F(ApplicationTest, BridgeMessagesGoThroughThePolicyToTheHandler) {
    auto b = builder();
    std::vector<std::string> handled;
    b->invoke_handler([&](CommandRequest& request, Responder& responder) {
        handled.push_back(request.command + " " + (request.window ? request.window->label() : "-"));
        responder.resolve(std::get<Json>(request.payload));
        return Handled::Yes;
    });
    b->setup([](AppHandle& app) {
        auto made = app.create_window(labelled("main"));
        return made ? Result<>{} : Result<>(std::unexpected(made.error()));
    });
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    std::vector<std::string> replies;
    (void)run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (!std::holds_alternative<Ready>(event)) return;
        // The key is the one the web-process extension is given.
        const auto key = settings->bridge_key;
        const auto committed = url::Url::parse("https://service.test/dashboard");
        const auto text = [&](std::string_view k, std::string_view command) {
            // The layout the extension writes: key, href, command, args.
            return R"({"key":)" + Json(std::string(k)).dump() + R"(,"href":"https://service.test/dashboard","command":)" +
                   Json(std::string(command)).dump() + R"(,"args":{"a":1}})";
        };
        host->bridge_message("main", *committed, 1, text(key, "allowed"), std::make_unique<RecordingReply>(replies));
        host->bridge_message("main", *committed, 1, text(key, "other"), std::make_unique<RecordingReply>(replies));
        host->bridge_message("main", *committed, 1, text("0123456789abcdef0123456789abcdef", "allowed"),
                             std::make_unique<RecordingReply>(replies));
        host->bridge_message("main", std::nullopt, 2, text(key, "allowed"), std::make_unique<RecordingReply>(replies));
        handle.exit(0);
    });
    EXPECT_EQ(handled, (std::vector<std::string>{"allowed main"}));
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(Json::parse(replies[0]), Json::array({0, {{"a", 1}}}));
    EXPECT_EQ(Json::parse(replies[1]), Json::array({1, "Command other not allowed by ACL"}));
    EXPECT_EQ(Json::parse(replies[2]), Json::array({1, k_bridge_refusal}));
    EXPECT_EQ(Json::parse(replies[3]), Json::array({1, "Command allowed not allowed by ACL"}));
}

TEST_F(ApplicationTest, JobsRunOnTheirThreads) {
    auto b = builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    const auto main = std::this_thread::get_id();
    std::thread::id posted, pooled;
    std::vector<int> order;
    (void)run(*app, [&](AppHandle& handle, const RunEvent& event) {
        if (!std::holds_alternative<Ready>(event)) return;
        handle.spawn_blocking([&handle, &pooled, &posted, &order] {
            pooled = std::this_thread::get_id();
            handle.run_on_main_thread([&] {
                posted = std::this_thread::get_id();
                order.push_back(1);
            });
            handle.run_on_main_thread([&] {
                order.push_back(2);
                handle.exit(0);
            });
        });
    });
    EXPECT_EQ(posted, main);
    EXPECT_NE(pooled, main);
    EXPECT_NE(pooled, std::thread::id());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(ApplicationTest, ALaterCopyForwardsAndEndsWithoutLoadingTheWebView) {
    testing::Peer running;
    GError* error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(
        running.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "com.quorvane.test.running", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    auto b = builder();
    bool setup_ran = false;
    b->instance_lock([](AppHandle&, std::vector<std::string>, std::string) {});
    b->setup([&](AppHandle&) {
        setup_ran = true;
        return Result<>{};
    });
    ::testing::internal::CaptureStderr();
    auto app = build(*b, context("com.quorvane.test.running"));
    ASSERT_TRUE(app);
    EXPECT_EQ(run(*app), 0);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(setup_ran);
    EXPECT_TRUE(events.empty());
}

TEST_F(ApplicationTest, TheRunningCopyHandsALaterLaunchToTheSecondInstanceHandler) {
    auto b = builder();
    std::vector<std::string> got_args;
    std::string got_cwd;
    std::thread::id handled_on;
    b->instance_lock([&](AppHandle& handle, std::vector<std::string> args, std::string cwd) {
        got_args = std::move(args);
        got_cwd = std::move(cwd);
        handled_on = std::this_thread::get_id();
        handle.exit(0);
    });
    auto app = build(*b, context("com.quorvane.test.primary_app"));
    ASSERT_TRUE(app);
    EXPECT_EQ(opened, 1);
    testing::Peer later;
    std::future<Forwarded> forwarded;
    (void)run(*app, [&](AppHandle&, const RunEvent& event) {
        if (std::holds_alternative<Ready>(event))
            forwarded = std::async(std::launch::async, [&] {
                return forward_to_primary(later.connection(), "com.quorvane.test.primary_app",
                                          {"/usr/bin/quorvane-shell", "com.quorvane.app://auth?state=s"}, "/tmp");
            });
    });
    EXPECT_EQ(forwarded.get(), Forwarded::Answered);
    EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/quorvane-shell", "com.quorvane.app://auth?state=s"}));
    EXPECT_EQ(got_cwd, "/tmp");
    EXPECT_EQ(handled_on, std::this_thread::get_id());
}

bool owned(const char* name) {
    testing::Peer peer;
    return peer.name_has_owner(name);
}

TEST_F(ApplicationTest, TheBuiltInIdentifierIsTakenWhenTheLockIsRegistered) {
    struct Case {
        const char* name;
        const char* built_with;
        const char* configured;
    };
    const std::vector<Case> cases = {
        {"the same identifier", "com.quorvane.test.early", "com.quorvane.test.early"},
        {"a configuration with another", "com.quorvane.test.early2", "com.quorvane.test.other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = builder(std::string(c.built_with));
        EXPECT_FALSE(owned(c.built_with));
        int handled = 0;
        b->instance_lock([&](AppHandle& handle, std::vector<std::string>, std::string) {
            ++handled;
            handle.exit(0);
        });
        EXPECT_TRUE(owned(c.built_with));  // before the configuration exists
        auto app = build(*b, context(c.configured));
        ASSERT_TRUE(app);
        EXPECT_TRUE(owned(c.configured));
        EXPECT_EQ(owned(c.built_with), std::string_view(c.built_with) == c.configured);
        testing::Peer later;
        std::future<Forwarded> forwarded;
        (void)run(*app, [&](AppHandle&, const RunEvent& event) {
            if (std::holds_alternative<Ready>(event))
                forwarded = std::async(std::launch::async, [&] {
                    return forward_to_primary(later.connection(), c.configured, {"/usr/bin/quorvane-shell"}, "/");
                });
        });
        EXPECT_EQ(forwarded.get(), Forwarded::Answered);
        EXPECT_EQ(handled, 1);
    }
}

}  // namespace
}  // namespace quorvane::platform::gtk
