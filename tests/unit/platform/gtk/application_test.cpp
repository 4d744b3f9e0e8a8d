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
#include "application_contract.hpp"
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

TEST_F(ApplicationTest, TheModuleIsOpenedWithThisRunsSettings) {
    auto b = builder();
    auto app = build(*b, context());
    ASSERT_TRUE(app);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->asset_scheme, "quorvane");
    EXPECT_EQ(settings->bridge_key.size(), 32u);
    EXPECT_EQ(settings->identifier, "com.quorvane.test.app");
    const auto first_key = settings->bridge_key;
    auto again = build(*b, context());
    ASSERT_TRUE(again);
    EXPECT_NE(settings->bridge_key, first_key);  // a key per run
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

// The backend for the cases every application passes: a stand-in module, the private bus.
class GtkBackend final : public contract::Backend {
public:
    std::unique_ptr<Builder> builder() override {
        return make_builder([this](WebViewHost&, const WebViewSettings&) {
            ++m_opened;
            return Result<std::unique_ptr<WebViewModule>>(std::make_unique<StandInModule>(m_requests));
        });
    }
    std::vector<WebViewWindowRequest> window_requests() const override { return m_requests; }
    int web_views_opened() const override { return m_opened; }
    void window_gone(AppHandle& app, const std::string& label) override {
        dynamic_cast<WebViewHost&>(app).window_destroyed(label);
    }
    std::shared_ptr<void> hold(const std::string& identifier) override {
        auto running = std::make_shared<testing::Peer>();
        GError* error = nullptr;
        GVariant* owned = g_dbus_connection_call_sync(
            running->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", identifier.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_NE(owned, nullptr) << (error ? error->message : "");
        if (owned) g_variant_unref(owned);
        if (error) g_error_free(error);
        return running;
    }
    std::future<bool> launch_again(const std::string& identifier, std::vector<std::string> args,
                                   std::string cwd) override {
        return std::async(std::launch::async, [identifier, args = std::move(args), cwd = std::move(cwd)] {
            testing::Peer later;
            return forward_to_primary(later.connection(), identifier, args, cwd) == Forwarded::Answered;
        });
    }
    contract::BackgroundWork background_work() const override { return contract::BackgroundWork::OnWorkerThreads; }

private:
    class StandInModule final : public WebViewModule {
    public:
        explicit StandInModule(std::vector<WebViewWindowRequest>& requests) : m_requests(requests) {}
        Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
            return contract::stand_in_window(m_requests, std::move(request));
        }
        GAppLaunchContext* new_launch_context() override { return nullptr; }

    private:
        std::vector<WebViewWindowRequest>& m_requests;
    };

    std::vector<WebViewWindowRequest> m_requests;
    int m_opened = 0;
};

}  // namespace
}  // namespace quorvane::platform::gtk

namespace quorvane::platform::contract {
INSTANTIATE_TEST_SUITE_P(Gtk, ApplicationContract,
                         ::testing::Values(BackendMaker{"gtk", [] { return std::make_unique<gtk::GtkBackend>(); }}),
                         backend_name);
}  // namespace quorvane::platform::contract
