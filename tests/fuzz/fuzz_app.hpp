#pragma once
// The program on the fake platform for fuzz targets: start-up's own setup step (sign-in and
// notification hooks, the main window) on the built-in configuration and access policy, the
// real deep-link argument rule behind the fake's deep-link facility, and the sign-in store and
// notification queue on one manual clock. The self-update hook is left out: it would reach for
// the network. Made afresh for every input, so one input cannot leave state for the next.

#include <memory>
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

struct FuzzApp {
    FuzzApp() {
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
        const auto& context = app->context();
        argv_links = std::make_unique<platform::ArgvDeepLinks>(
            platform::deep_link_schemes(context.facility_settings), std::vector<std::string>{});
        argv_links->on_open_url([this](std::string_view payload) { app->deep_links()->fire(payload); });
        app->deep_links()->on_cli_arguments = [this](const std::vector<std::string>& args) {
            argv_links->handle_cli_arguments(args);
        };

        detail::StartupParts parts = detail::program_parts();
        parts.register_updates = [](platform::AppHandle&) {};
        if (auto done = detail::setup(*app, parts); !done) fail("the setup step failed", done.error().message);
        main = app->window(k_main_window_label);
        if (!main) fail("the setup step made no main window");
        main->set_current_url(dashboard_url_or_die().href());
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

    support::ManualClock clock;
    std::shared_ptr<fakes::FakeRecord> record;
    std::shared_ptr<oauth::PendingDeepLinks> pending;
    std::shared_ptr<desktop_notifications::DesktopNotifications> notifications;
    std::unique_ptr<platform::App> owner;
    fakes::FakeApp* app = nullptr;
    std::unique_ptr<platform::ArgvDeepLinks> argv_links;
    std::shared_ptr<fakes::FakeWindow> main;
};

}  // namespace quorvane::fuzz
