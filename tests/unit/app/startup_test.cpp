#include "app/startup.hpp"


#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "common/thread_facts.hpp"
#include "desktop_notifications/desktop_notifications.hpp"
#include "desktop_notifications/queue.hpp"
#include "desktop_updates/updates.hpp"
#include "fakes/fake_platform.hpp"
#include "oauth/callbacks.hpp"
#include "oauth/oauth.hpp"
#include "rules/config.hpp"
#include "rules/main_window.hpp"

namespace quorvane {
namespace {

using fakes::FakeApp;
using fakes::FakeBuilder;
using fakes::FakeRecord;

// Runs start-up on the fake platform with the program's parts, each of which a test may swap.
struct Startup {
    std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();
    detail::StartupParts parts = detail::program_parts();
    std::vector<std::string> hooks;  // setup hooks in the order they ran
    std::function<void(FakeBuilder&)> prepare;

    Startup() {
        parts.register_oauth = [this](platform::AppHandle& app) -> platform::Result<> {
            hooks.push_back("oauth windows=" + std::to_string(static_cast<FakeApp&>(app).windows().size()));
            return {};
        };
        parts.register_notifications = [this](platform::AppHandle& app) -> platform::Result<> {
            hooks.push_back("notifications windows=" + std::to_string(static_cast<FakeApp&>(app).windows().size()));
            return {};
        };
        parts.register_updates = [this](platform::AppHandle& app) {
            hooks.push_back("updates windows=" + std::to_string(static_cast<FakeApp&>(app).windows().size()));
        };
    }

    int run(std::function<void(FakeApp&)> while_running = {}) {
        auto builder = std::make_unique<FakeBuilder>(record);
        builder->while_running = std::move(while_running);
        if (prepare) prepare(*builder);
        return detail::run_with(std::move(builder), parts);
    }
    FakeApp& app() const { return *record->app; }
};

TEST(Startup, RegistersFacilitiesAndStateInOrderThenBuilds) {
    Startup s;
    EXPECT_EQ(s.run(), 0);
    const std::vector<std::string> expected = {
        "instance_lock", "notifications",
        FakeRecord::state_entry<desktop_notifications::DesktopNotifications>(), "deep_links",
        "opener", FakeRecord::state_entry<oauth::PendingDeepLinks>(), "invoke_handler", "setup",
        "build",
    };
    EXPECT_EQ(s.record->registrations, expected);
    EXPECT_EQ(s.record->link_interception, platform::LinkInterception::On);
    EXPECT_NE(s.app().state<oauth::PendingDeepLinks>(), nullptr);
    auto* notifications = s.app().state<desktop_notifications::DesktopNotifications>();
    ASSERT_NE(notifications, nullptr);
    auto queue = notifications->lock();
    ASSERT_TRUE(queue);
    EXPECT_TRUE((*queue)->queue().empty());
    EXPECT_EQ((*queue)->next_id(), 0);
    EXPECT_NE(s.app().command_handler, nullptr);
}

TEST(Startup, SetupRunsTheHooksInOrderThenCreatesTheMainWindowBeforeReady) {
    Startup s;
    std::vector<std::string> events_seen_while_running;
    EXPECT_EQ(s.run([&](FakeApp&) { events_seen_while_running = s.record->run_events; }), 0);
    EXPECT_EQ(s.hooks, (std::vector<std::string>{"oauth windows=0", "notifications windows=0",
                                                 "updates windows=0"}));
    ASSERT_EQ(s.app().windows().size(), 1u);
    EXPECT_EQ(s.app().windows()[0]->label(), "main");
    // The run-event handler sees Ready only after setup has returned.
    EXPECT_EQ(events_seen_while_running, std::vector<std::string>{"ready"});
}

TEST(Startup, TheDesktopCheckComesLastInSetupWhenGiven) {
    Startup s;
    s.parts.check_desktop = [&s](platform::AppHandle& app) {
        s.hooks.push_back("check windows=" + std::to_string(static_cast<FakeApp&>(app).windows().size()));
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.hooks, (std::vector<std::string>{"oauth windows=0", "notifications windows=0",
                                                 "updates windows=0", "check windows=1"}));
    Startup without;  // the program's own parts leave it to the program entry
    EXPECT_FALSE(without.parts.check_desktop);
    EXPECT_EQ(without.run(), 0);
}

TEST(Startup, AFailingSetupStepStopsLaterStepsAndCreatesNoWindow) {
    struct Case {
        const char* name;
        std::function<platform::Result<>(platform::AppHandle&)> oauth;
        std::vector<std::string> hooks;
        std::string message;
        std::optional<platform::Error> notifications_error = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"sign-in hook fails",
         [](platform::AppHandle&) -> platform::Result<> { return std::unexpected(platform::Error{"deep links unreadable"}); },
         {}, "Failed to setup app: deep links unreadable\n"},
        {"notification hook fails", [](platform::AppHandle&) -> platform::Result<> { return {}; },
         {"notifications"}, "Failed to setup app: no toast listener\n",
         platform::Error{"no toast listener"}},
        {"main window cannot be built",
         [](platform::AppHandle& app) -> platform::Result<> {
             static_cast<FakeApp&>(app).fail_window_creation = true;
             return {};
         },
         {"notifications", "updates"}, "Failed to setup app: window creation refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        s.parts.register_oauth = c.oauth;
        s.parts.register_notifications = [&](platform::AppHandle&) -> platform::Result<> {
            s.hooks.push_back("notifications");
            if (c.notifications_error) return std::unexpected(*c.notifications_error);
            return {};
        };
        s.parts.register_updates = [&](platform::AppHandle&) { s.hooks.push_back("updates"); };
        testing::internal::CaptureStderr();
        int status = s.run();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, 101);
        EXPECT_EQ(s.hooks, c.hooks);
        EXPECT_TRUE(s.app().windows().empty());
        EXPECT_TRUE(s.record->run_events.empty());
    }
}

TEST(Startup, FatalFailuresBeforeTheLoopEndWith101AndTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(Startup&)> arrange;
        std::vector<std::string> stderr_lines;  // each line must start with its text
        bool built;
    };
    const std::vector<Case> cases = {
        {"platform build fails",
         [](Startup& s) { s.prepare = [](FakeBuilder& b) { b.build_error = platform::Error{"cannot open display"}; }; },
         {"failed to run the Quorvane desktop shell: cannot open display"}, true},
        {"configuration thread cannot be created", [](Startup& s) { s.parts.config_stack_size = test_support::k_impossible_stack_size; },
         {"unable to create thread with 8MiB stack: "}, false},
        {"configuration record fails to build",
         [](Startup& s) { s.parts.build_context = [] { return std::expected<platform::Context, std::string>(std::unexpected("bad version")); }; },
         {"thread 'quorvane-config' panicked: called `Result::unwrap()` on an `Err` value: bad version",
          "the generated application context panicked during creation"},
         false},
        {"configuration build throws",
         [](Startup& s) {
             s.parts.build_context = []() -> std::expected<platform::Context, std::string> {
                 throw std::length_error("too long");
             };
         },
         {"the generated application context panicked during creation"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        c.arrange(s);
        testing::internal::CaptureStderr();
        int status = s.run();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 101);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < err.size();) {
            auto end = err.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "unterminated line in: " << err;
            lines.push_back(err.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), c.stderr_lines.size()) << err;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.stderr_lines[i])) << lines[i];
        if (c.stderr_lines.back().ends_with(": ")) {
            EXPECT_GT(lines.back().size(), c.stderr_lines.back().size());  // the system error follows
        }
        EXPECT_EQ(s.record->registrations.back() == "build", c.built);
        EXPECT_TRUE(s.hooks.empty());  // no setup step ran
    }
}

TEST(Startup, BuildsTheConfigurationOnANamedThreadWithAnEightMebibyteStack) {
    Startup s;
    std::optional<std::string> name;
    std::size_t stack = 0;
    std::thread::id thread;
    s.parts.build_context = [&] {
        name = test_support::current_thread_name();
        stack = test_support::current_thread_stack_size();
        thread = std::this_thread::get_id();
        return config::build_context();
    };
    EXPECT_EQ(s.run(), 0);
    EXPECT_GE(stack, std::size_t{8388608});
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(s.app().context().package.product_name, "Quorvane");
    if (test_support::running_under_wine()) GTEST_SKIP() << "wine keeps thread descriptions but does not tell them";
    EXPECT_EQ(name, "quorvane-config");
}

TEST(Startup, SecondInstanceHandsArgumentsToDeepLinksThenShowsAndFocusesMain) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> failing;  // window operations that fail
    };
    const std::vector<Case> cases = {
        {"sign-in callback", {"/usr/bin/quorvane-shell", "com.quorvane.app://auth?state=s&code=c"}, {}},
        {"no arguments but the program", {"/usr/bin/quorvane-shell"}, {}},
        {"show fails", {"quorvane-shell"}, {"show"}},
        {"both fail", {"quorvane-shell"}, {"show", "set_focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        std::vector<std::string> window_requests_at_cli;
        std::vector<std::string> window_requests;
        s.run([&](FakeApp& app) {
            auto main = app.window("main");
            ASSERT_NE(main, nullptr);
            for (const auto& op : c.failing) main->fail(op);
            main->clear_requests();
            app.deep_links()->on_cli_arguments = [&](const std::vector<std::string>&) {
                window_requests_at_cli = main->requests();
            };
            app.fire_second_instance(c.args, "/home/someone");
            window_requests = main->requests();
        });
        EXPECT_EQ(s.app().deep_links()->cli_calls, std::vector<std::vector<std::string>>{c.args});
        EXPECT_TRUE(window_requests_at_cli.empty());
        EXPECT_EQ(window_requests, (std::vector<std::string>{"show", "set_focus"}));
    }
}

// The deep-link facility announces a stored sign-in callback, whose intake brings the window
// forward and tells the page: the launch's own request is then not made again, so the
// desktop's token is spent once, on one request.
TEST(Startup, ASecondLaunchWithASignInCallbackAsksForTheFocusOnce) {
    const std::string callback = "com.quorvane.app://auth?state=" + std::string(22, 'a') + "&code=" + std::string(43, 'b');
    struct Case {
        const char* name;
        std::string link;
        std::vector<std::string> requests;
    };
    const std::vector<Case> cases = {
        {"a callback that is stored", callback,
         {"show", "set_focus", "eval window.dispatchEvent(new Event('quorvane:native-oauth-callback'))"}},
        {"a link that is dropped", "com.quorvane.app://other", {"show", "set_focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Startup s;
        s.parts.register_oauth = detail::program_parts().register_oauth;
        std::vector<std::string> window_requests;
        s.run([&](FakeApp& app) {
            auto main = app.window("main");
            ASSERT_NE(main, nullptr);
            main->clear_requests();
            // As the real facility does: a matching argument becomes a deep-link event.
            app.deep_links()->on_cli_arguments = [&](const std::vector<std::string>&) {
                app.deep_links()->fire(nlohmann::json::array({c.link}).dump());
            };
            app.fire_second_instance({"/usr/bin/quorvane-shell", c.link}, "/home/someone");
            window_requests = main->requests();
        });
        EXPECT_EQ(window_requests, c.requests);
    }
}

TEST(Startup, SecondInstanceWithoutAMainWindowOnlyReachesDeepLinks) {
    auto record = std::make_shared<FakeRecord>();
    FakeBuilder builder(record);
    builder.deep_links();
    auto app = builder.build(platform::Context{});
    ASSERT_TRUE(app);
    detail::on_second_instance((*app)->handle(), {"quorvane-shell", "x"});
    EXPECT_EQ(record->app->deep_links()->cli_calls.size(), 1u);
    EXPECT_TRUE(record->app->windows().empty());
}

TEST(Startup, EveryRunEventReachesTheUpdateHook) {
    Startup s;
    std::vector<std::string> seen;
    s.parts.on_app_event = [&](platform::AppHandle&, const platform::RunEvent& event) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, platform::Ready>) seen.emplace_back("ready");
                if constexpr (std::is_same_v<E, platform::WindowEvent>) seen.push_back("window " + e.label);
                if constexpr (std::is_same_v<E, platform::ExitRequested>) seen.emplace_back("exit_requested");
                if constexpr (std::is_same_v<E, platform::Exit>) seen.emplace_back("exit");
            },
            event);
    };
    s.run([](FakeApp& app) {
        app.fire_window_event("main", platform::WindowEvent::Kind::Focused);
        app.fire_window_event("main", platform::WindowEvent::Kind::CloseRequested);
        EXPECT_TRUE(app.fire_exit_request());
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "window main", "window main", "exit_requested", "exit"}));
    EXPECT_EQ(seen, s.record->run_events);
}

TEST(Startup, TheProgramsPartsAreTheRealHooksAndConfiguration) {
    using Hook = void (*)(platform::AppHandle&, const platform::RunEvent&);
    using Register = void (*)(platform::AppHandle&);
    auto parts = detail::program_parts();
    EXPECT_EQ(parts.config_stack_size, std::size_t{8388608});
    ASSERT_NE(parts.on_app_event.target<Hook>(), nullptr);
    EXPECT_EQ(*parts.on_app_event.target<Hook>(), &desktop_updates::on_app_event);
    ASSERT_NE(parts.register_updates.target<Register>(), nullptr);
    EXPECT_EQ(*parts.register_updates.target<Register>(), &desktop_updates::register_);
    using RegisterOAuth = platform::Result<> (*)(platform::AppHandle&);
    ASSERT_NE(parts.register_oauth.target<RegisterOAuth>(), nullptr);
    EXPECT_EQ(*parts.register_oauth.target<RegisterOAuth>(), &oauth::register_);
    ASSERT_NE(parts.register_notifications.target<RegisterOAuth>(), nullptr);
    EXPECT_EQ(*parts.register_notifications.target<RegisterOAuth>(), &desktop_notifications::register_);
    using Build = std::expected<platform::Context, std::string> (*)();
    ASSERT_NE(parts.build_context.target<Build>(), nullptr);
    EXPECT_EQ(*parts.build_context.target<Build>(), &config::build_context);
}

TEST(Startup, TheShippedProgramStartsWithTheBuiltInConfiguration) {
    auto record = std::make_shared<FakeRecord>();
    auto builder = std::make_unique<FakeBuilder>(record);
    EXPECT_EQ(run_with(std::move(builder)), 0);
    ASSERT_NE(record->app, nullptr);
    const auto& context = record->app->context();
    EXPECT_EQ(context.package.product_name, "Quorvane");
    EXPECT_EQ(context.identifier, config::app_identifier());
    ASSERT_NE(record->app->window("main"), nullptr);
    // The toast listener is in place.
    ASSERT_NE(record->app->notifications(), nullptr);
    EXPECT_EQ(record->app->notifications()->listener_count(), 1u);
    // With no update key configured, self-update stays idle.
    if (config::update_pubkey().empty()) {
        EXPECT_EQ(record->app->updater(), nullptr);
    }
}

}  // namespace
}  // namespace quorvane
