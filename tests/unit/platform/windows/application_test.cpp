// The Windows application without a web view: setup, run events, the main thread's queue, exit
// with a status, the runtime stopped and joined at the end, and the facilities in place; the
// instance lock served before the web view starts (a launch meanwhile handled after setup), a
// launch COM starts for a toast click forwarded like any other, and the toasts withdrawn at the
// end.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <windows.h>

#include "platform/windows/application.hpp"
#include "platform/windows/instance_lock.hpp"
#include "unit/platform/application_contract.hpp"

namespace quorvane::platform::windows {
namespace {

Context test_context() {
    Context context;
    context.identifier = "com.quorvane.application-test";
    context.facility_settings = {{"deep-link", {{"desktop", {{"schemes", {"com.quorvane.app"}}}}}}};
    return context;
}

std::string name_of(const RunEvent& event) {
    if (std::holds_alternative<Ready>(event)) return "ready";
    if (const auto* exit = std::get_if<ExitRequested>(&event))
        return "exit-requested " + (exit->code ? std::to_string(*exit->code) : std::string("none"));
    if (std::holds_alternative<Exit>(event)) return "exit";
    return "window";
}

TEST(WindowsApplication, RunsSetupThenTheLoopUntilAnExitWithItsStatus) {
    Backends backends;
    backends.arguments = {"quorvane-shell.exe", "com.quorvane.app://auth?state=x"};
    auto builder = make_builder(std::move(backends));
    std::atomic<bool> task_stopped = false;
    std::thread::id main_thread = std::this_thread::get_id();
    std::thread::id posted_on;
    builder->instance_lock([](AppHandle&, std::vector<std::string>, std::string) {}).notifications().deep_links()
        .opener(LinkInterception::On)
        .setup([&](AppHandle& app) -> Result<> {
            EXPECT_NE(app.facility<DeepLinks>(), nullptr);
            EXPECT_NE(app.facility<Opener>(), nullptr);
            EXPECT_NE(app.facility<Notifications>(), nullptr);
            std::optional<Result<>> shown;
            app.facility<Notifications>()->show({.id = 1, .title = "Quorvane"},
                                                 [&shown](Result<> result) { shown = std::move(result); });
            EXPECT_TRUE(shown && !*shown);
            auto link = app.facility<DeepLinks>()->current();
            EXPECT_TRUE(link && *link && (*link)->size() == 1);
            WindowConfig main;
            main.label = "main";
            EXPECT_FALSE(app.create_window(std::move(main)));  // no web view in this build
            app.spawn([&](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                task_stopped = true;
            });
            app.spawn_blocking([&app, &posted_on] {
                app.run_on_main_thread([&app, &posted_on] {
                    posted_on = std::this_thread::get_id();
                    app.exit(7);
                });
            });
            return {};
        });
    auto app = builder->build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    std::vector<std::string> events;
    EXPECT_EQ((*app)->run([&](AppHandle&, const RunEvent& event) { events.push_back(name_of(event)); }), 7);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit-requested 7", "exit"}));
    EXPECT_EQ(posted_on, main_thread);
    EXPECT_TRUE(task_stopped);
}

// This process's window that hears the session end (a hidden top-level window, or a message-only
// one without a desktop).
HWND session_window() {
    for (HWND parent : {HWND(nullptr), HWND_MESSAGE}) {
        HWND found = nullptr;
        while ((found = FindWindowExW(parent, found, L"QuorvaneMessageWindow", nullptr))) {
            DWORD process = 0;
            GetWindowThreadProcessId(found, &process);
            if (process == GetCurrentProcessId()) return found;
        }
    }
    return nullptr;
}

// A logout or shutdown ends the program without what a plain quit starts (an update's install,
// which the session could cut off half-way): the exit carries status 0.
TEST(WindowsApplication, TheSessionsEndExitsWithAStatusSoNoInstallStarts) {
    auto builder = make_builder({});
    bool found = false;
    builder->setup([&found](AppHandle& app) -> Result<> {
        app.run_on_main_thread([&found, &app] {
            HWND window = session_window();
            found = window != nullptr;
            if (!window) return app.exit(3);  // the test ends and says so below
            SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        });
        return {};
    });
    auto app = builder->build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    std::vector<std::string> events;
    EXPECT_EQ((*app)->run([&](AppHandle&, const RunEvent& event) { events.push_back(name_of(event)); }), 0);
    ASSERT_TRUE(found) << "the application's window was not found";
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "exit-requested 0", "exit"}));
}

// A web view whose windows cannot be made: enough for an application to start.
class NoWindows final : public WebView {
public:
    Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest) override {
        return std::unexpected(Error{"no windows in this test"});
    }
};

TEST(WindowsApplication, ALaunchWhileTheWebViewStartsIsTakenAndHandledAfterSetup) {
    Backends backends;
    backends.arguments = {"quorvane-shell.exe"};
    std::vector<std::string> seen;  // main thread only
    std::optional<Forwarded> forwarded;
    backends.webview = [&](const Context& context, WindowHost&) -> Result<std::unique_ptr<WebView>> {
        // A launch during the environment's seconds of start-up, as a toast click's.
        auto later = InstanceLock::acquire(context.identifier);
        if (!later) return std::unexpected(later.error());
        forwarded = (*later)->forward({"quorvane-shell.exe", "-Embedding"}, "C:\\");
        seen.push_back("web view");
        return std::make_unique<NoWindows>();
    };
    auto builder = make_builder(std::move(backends));
    builder->instance_lock([&](AppHandle& app, std::vector<std::string> args, std::string) {
        seen.push_back("launch " + args.at(1));
        app.exit(0);
    });
    builder->setup([&](AppHandle&) -> Result<> {
        seen.push_back("setup");
        return {};
    });
    auto context = test_context();
    context.identifier = "com.quorvane.application-early-launch-test";
    auto app = builder->build(context);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ((*app)->run([](AppHandle&, const RunEvent&) {}), 0);
    EXPECT_EQ(forwarded, Forwarded::Answered);
    EXPECT_EQ(seen, (std::vector<std::string>{"web view", "setup", "launch -Embedding"}));
}

TEST(WindowsApplication, ACopyStartedForAToastClickForwardsLikeAnyLaterLaunch) {
    auto context = test_context();
    context.identifier = "com.quorvane.application-embedding-test";
    std::vector<std::vector<std::string>> launches;
    std::optional<int> copy_status;
    Backends first;
    first.arguments = {"quorvane-shell.exe"};
    auto builder = make_builder(std::move(first));
    builder->instance_lock([&](AppHandle& app, std::vector<std::string> args, std::string) {
        launches.push_back(std::move(args));
        app.exit(0);
    });
    builder->setup([&](AppHandle&) -> Result<> {
        // COM starts the program with -Embedding when a click needs it and finds no class object.
        Backends started_by_com;
        started_by_com.arguments = {"quorvane-shell.exe", "-Embedding"};
        auto copy_builder = make_builder(std::move(started_by_com));
        bool copy_setup = false;
        copy_builder->instance_lock([](AppHandle&, std::vector<std::string>, std::string) {});
        copy_builder->setup([&](AppHandle&) -> Result<> {
            copy_setup = true;
            return {};
        });
        auto copy = copy_builder->build(context);
        if (!copy) return std::unexpected(copy.error());
        copy_status = (*copy)->run([](AppHandle&, const RunEvent&) {});
        EXPECT_FALSE(copy_setup);
        return {};
    });
    auto app = builder->build(context);
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ((*app)->run([](AppHandle&, const RunEvent&) {}), 0);
    EXPECT_EQ(copy_status, 0);
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"quorvane-shell.exe", "-Embedding"}}));
}

TEST(WindowsApplication, TheToastsAreWithdrawnWhenTheProgramEnds) {
    struct Recorded {
        std::vector<std::string> seen;
    };
    auto recorded = std::make_shared<Recorded>();
    class Toasts final : public Notifications {
    public:
        explicit Toasts(std::shared_ptr<Recorded> to) : m_to(std::move(to)) {}
        void show(const Toast&, ToastShown done) override { done({}); }
        void on_action(std::function<void(const ToastAction&)>) override {}
        void withdraw_all() override { m_to->seen.push_back("withdrawn"); }

    private:
        std::shared_ptr<Recorded> m_to;
    };
    Backends backends;
    backends.notifications = [recorded](const Context&) -> std::shared_ptr<Notifications> {
        return std::make_shared<Toasts>(recorded);
    };
    auto builder = make_builder(std::move(backends));
    builder->notifications().setup([](AppHandle& app) -> Result<> {
        app.exit(3);
        return {};
    });
    auto app = builder->build(test_context());
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ((*app)->run([&](AppHandle&, const RunEvent& event) { recorded->seen.push_back(name_of(event)); }), 3);
    EXPECT_EQ(recorded->seen, (std::vector<std::string>{"ready", "exit-requested 3", "exit", "withdrawn"}));
}

// The backend for the cases every application passes: a stand-in web view, this process's
// own instance locks.
class WindowsBackend final : public contract::Backend {
public:
    std::unique_ptr<Builder> builder() override {
        Backends backends;
        backends.arguments = {"quorvane-shell.exe"};
        backends.webview = [this](const Context&, WindowHost&) -> Result<std::unique_ptr<WebView>> {
            ++m_opened;
            return std::make_unique<StandInWebView>(m_requests);
        };
        return make_builder(std::move(backends));
    }
    std::vector<WebViewWindowRequest> window_requests() const override { return m_requests; }
    int web_views_opened() const override { return m_opened; }
    void window_gone(AppHandle& app, const std::string& label) override {
        dynamic_cast<WindowHost&>(app).window_destroyed(label);
    }
    std::shared_ptr<void> hold(const std::string& identifier) override {
        auto running = InstanceLock::acquire(identifier);
        EXPECT_TRUE(running) << (running ? "" : running.error().message);
        if (!running) return nullptr;
        auto served = (*running)->serve([](std::vector<std::string>, std::string) {});
        EXPECT_TRUE(served) << (served ? "" : served.error().message);
        return std::shared_ptr<InstanceLock>(std::move(*running));
    }
    std::future<bool> launch_again(const std::string& identifier, std::vector<std::string> args,
                                   std::string cwd) override {
        return std::async(std::launch::async, [identifier, args = std::move(args), cwd = std::move(cwd)] {
            auto later = InstanceLock::acquire(identifier);
            return later && (*later)->is_remote() && (*later)->forward(args, cwd) == Forwarded::Answered;
        });
    }
    contract::BackgroundWork background_work() const override { return contract::BackgroundWork::OnWorkerThreads; }

private:
    class StandInWebView final : public WebView {
    public:
        explicit StandInWebView(std::vector<WebViewWindowRequest>& requests) : m_requests(requests) {}
        Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
            return contract::stand_in_window(m_requests, std::move(request));
        }

    private:
        std::vector<WebViewWindowRequest>& m_requests;
    };

    std::vector<WebViewWindowRequest> m_requests;
    int m_opened = 0;
};

}  // namespace
}  // namespace quorvane::platform::windows

namespace quorvane::platform::contract {
INSTANTIATE_TEST_SUITE_P(Windows, ApplicationContract,
                         ::testing::Values(BackendMaker{"windows", [] { return std::make_unique<windows::WindowsBackend>(); }}),
                         backend_name);
}  // namespace quorvane::platform::contract
