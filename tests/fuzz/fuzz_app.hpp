#pragma once
// The program on the fake platform for fuzz targets: start-up's own setup step (sign-in and
// notification hooks, the main window) on the built-in configuration and access policy, the
// real deep-link argument rule behind the fake's deep-link facility, and the sign-in store and
// notification queue on one clock of the target's.
//
// Built once per process (building it costs more than most inputs) and put back before every
// input into the state it was built in: an empty store and queue, the clock at its start, every
// window on the dashboard, unfocused, with no requests, no toasts, links or jobs. So an input
// never sees what the ones before it left, and libFuzzer can replay a finding from its file
// alone. Two guards keep that true: after every reset the application's digest must be the one
// it had when built, and the first input and every 1024th after run a second time on the reset
// application and must end in the same digest. The self-update hook is left out: it would
// reach for the network.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/startup.hpp"
#include "desktop_notifications/desktop_notifications.hpp"
#include "desktop_notifications/queue.hpp"
#include "fakes/fake_platform.hpp"
#include "fuzz_support.hpp"
#include "oauth/callbacks.hpp"
#include "oauth/oauth.hpp"
#include "platform/deep_links.hpp"
#include "platform/forwarding.hpp"
#include "rules/main_window.hpp"
#include "support/clock.hpp"

namespace quorvane::fuzz {

// A manual clock that can be set back to its start, so a long campaign's steps never add up
// across inputs (nor towards the end of the time type).
class FuzzClock final : public support::Clock {
public:
    [[nodiscard]] time_point now() const override { return m_now.load(); }
    void advance(duration by) { m_now.store(m_now.load() + by); }
    void reset() { m_now.store(start()); }
    [[nodiscard]] static time_point start() { return time_point{} + std::chrono::hours(1); }

private:
    std::atomic<time_point> m_now{start()};
};

struct FuzzApp {
    // `more_windows`: labels of windows made beside the main one, on the dashboard.
    explicit FuzzApp(std::span<const std::string_view> more_windows = {}) {
        record = std::make_shared<fakes::FakeRecord>();
        fakes::FakeBuilder builder(record);
        builder.instance_lock([](platform::AppHandle& handle, std::vector<std::string> args, std::string) {
            detail::on_second_instance(handle, args);
        });
        builder.notifications();
        notifications = std::make_shared<desktop_notifications::DesktopNotifications>(clock);
        builder.manage(notifications);
        builder.deep_links();
        builder.opener(platform::LinkInterception::On);
        pending = std::make_shared<oauth::PendingDeepLinks>(clock);
        builder.manage(pending);
        builder.invoke_handler(&quorvane::dispatch);
        auto built = builder.build(built_in_context());
        if (!built) fail("the fake application does not build", built.error().message);
        owner = std::move(*built);
        app = record->app.get();

        // The fake's deep-link facility takes forwarded command lines through the real rule.
        make_argv_links();
        app->deep_links()->on_cli_arguments = [this](const std::vector<std::string>& args) {
            argv_links->handle_cli_arguments(args);
        };

        detail::StartupParts parts = detail::program_parts();
        parts.register_updates = [](platform::AppHandle&) {};
        if (auto done = detail::setup(*app, parts); !done) fail("the setup step failed", done.error().message);
        main = app->window(k_main_window_label);
        if (!main) fail("the setup step made no main window");
        for (const auto label : more_windows) {
            platform::WindowConfig config;
            config.label = std::string(label);
            if (!app->create_window(std::move(config))) fail("a window beside the main one cannot be made");
        }
        reset();
        fresh = digest();
    }
    FuzzApp(const FuzzApp&) = delete;
    FuzzApp& operator=(const FuzzApp&) = delete;
    // The fake's record and application point at each other; let go of the application.
    ~FuzzApp() { record->app.reset(); }

    // A later launch's command line, as an instance lock hands it over: dropped whole past the
    // forwarding limits. True when it was handed over.
    bool forward(const std::vector<std::string>& args, const std::string& cwd) {
        if (!platform::within_forwarding_limits(args, cwd)) return false;
        app->fire_second_instance(args, cwd);
        return true;
    }

    // Puts back what an input can change; the targets leave no toast unanswered.
    void reset() {
        auto* toasts = app->notifications();
        if (toasts->unanswered() != 0) fail("an input left a toast unanswered");
        app->drain_jobs();
        (void)app->take_tasks();
        toasts->hold = false;
        toasts->fails = false;
        toasts->on_show = nullptr;
        toasts->shown.clear();
        app->deep_links()->cli_calls.clear();
        make_argv_links();  // it keeps the last link it read
        app->opener()->opened.clear();
        clock.reset();
        {
            auto callbacks = pending->lock();
            if (!callbacks) fail("the sign-in store broke");
            **callbacks = oauth::Callbacks(clock);
        }
        {
            auto queue = notifications->lock();
            if (!queue) fail("the notification queue broke");
            **queue = desktop_notifications::Notifications(clock);
        }
        for (const auto& window : app->windows()) {
            window->set_current_url(platform::Result<url::Url>(dashboard_url_or_die()));
            window->set_focused(false);
            window->clear_requests();
        }
        if (!fresh.empty() && digest() != fresh) fail("a reset left state behind", digest());
    }

    // What an input can change, as text (times from the clock's start).
    std::string digest() {
        std::string out;
        const auto since = [](support::Clock::time_point at) {
            return std::to_string((at - FuzzClock::start()).count());
        };
        out += "clock " + since(clock.now()) + "\n";
        {
            auto callbacks = pending->lock();
            if (!callbacks) fail("the sign-in store broke");
            for (const auto& callback : (*callbacks)->queue())
                out += "callback " + callback.state + " " + callback.url.href() + " " + since(callback.received_at) + "\n";
            if (const auto& attempt = (*callbacks)->attempt())
                out += "attempt " + attempt->state + " " + since(attempt->started_at) + "\n";
        }
        {
            auto queue = notifications->lock();
            if (!queue) fail("the notification queue broke");
            for (const auto& n : (*queue)->queue())
                out += "notification " + std::to_string(n.id) + " " + n.binding + " " + n.message_id + " " + n.path + " " +
                       since(n.created_at) + (n.tapped ? " tapped\n" : "\n");
            out += "next id " + std::to_string((*queue)->next_id()) + "\n";
        }
        for (const auto& window : app->windows()) {
            out += "window " + window->label();
            const auto url = window->current_url();
            out += url ? " " + url->href() + "\n" : " (no page)\n";
            for (const auto& request : window->requests()) out += "  " + request + "\n";
        }
        for (const auto& toast : app->notifications()->shown)
            out += "toast " + std::to_string(toast.id) + " " + toast.title + "\n";
        out += "unanswered " + std::to_string(app->notifications()->unanswered()) + "\n";
        for (const auto& args : app->deep_links()->cli_calls) out += "command line of " + std::to_string(args.size()) + "\n";
        for (const auto& opened : app->opener()->opened) out += "opened " + opened + "\n";
        out += "run events " + std::to_string(record->run_events.size()) + "\n";
        if (const auto status = app->exit_status()) out += "exit " + std::to_string(*status) + "\n";
        return out;
    }

    // The argument rule, with no link of its own yet.
    void make_argv_links() {
        argv_links = std::make_unique<platform::ArgvDeepLinks>(
            platform::deep_link_schemes(app->context().facility_settings), std::vector<std::string>{});
        argv_links->on_open_url([this](std::string_view payload) { app->deep_links()->fire(payload); });
    }

    FuzzClock clock;
    std::shared_ptr<fakes::FakeRecord> record;
    std::shared_ptr<oauth::PendingDeepLinks> pending;
    std::shared_ptr<desktop_notifications::DesktopNotifications> notifications;
    std::unique_ptr<platform::App> owner;
    fakes::FakeApp* app = nullptr;
    std::unique_ptr<platform::ArgvDeepLinks> argv_links;
    std::shared_ptr<fakes::FakeWindow> main;
    std::string fresh;  // the digest as built
};

// Runs one input, `body(app)`, on the process's one application, and resets it after, so that
// what the input made is freed within the input (libFuzzer takes memory an input keeps for a
// leak and looks again). The first input and every 1024th after run twice and must end alike.
template <class Body>
int run_on_app(Body body, std::span<const std::string_view> more_windows = {}) {
    static FuzzApp* const shared = new FuzzApp(more_windows);  // lives as long as the process
    static std::uint64_t inputs = 0;
    body(*shared);
    if (inputs++ % 1024 == 0) {
        const std::string first = shared->digest();
        shared->reset();
        body(*shared);
        if (const std::string second = shared->digest(); second != first)
            fail("an input ended otherwise when run again on the reset application", first + "----\n" + second);
    }
    shared->reset();
    return 0;
}

}  // namespace quorvane::fuzz
