#include "app/startup.hpp"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/commands.hpp"
#include "desktop_notifications/desktop_notifications.hpp"
#include "desktop_notifications/queue.hpp"
#include "desktop_updates/updates.hpp"
#include "oauth/callbacks.hpp"
#include "oauth/oauth.hpp"
#include "rules/config.hpp"
#include "rules/main_window.hpp"
#include "support/thread.hpp"

namespace quorvane {

namespace detail {

namespace {

constexpr const char* k_config_thread_name = "quorvane-config";

// What a failed unwrap on the configuration thread says before the thread gives up.
struct ConfigPanic final : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

StartupParts program_parts() {
    return StartupParts{
        .config_stack_size = k_config_thread_stack,
        .build_context = config::build_context,
        .register_oauth = oauth::register_,
        .register_notifications = desktop_notifications::register_,
        .register_updates = desktop_updates::register_,
        .on_app_event = desktop_updates::on_app_event,
        .check_desktop = {},  // the program entry gives the platform's check
    };
}

platform::Result<> setup(platform::AppHandle& app, const StartupParts& parts) {
    if (auto registered = parts.register_oauth(app); !registered) return registered;
    if (auto registered = parts.register_notifications(app); !registered) return registered;
    parts.register_updates(app);
    auto window = build_main_window(app);
    if (!window) return std::unexpected(window.error());
    if (parts.check_desktop) parts.check_desktop(app);
    return {};
}

void on_second_instance(platform::AppHandle& app, const std::vector<std::string>& args) {
    const auto raised = main_window_raises();
    if (auto* deep_links = app.facility<platform::DeepLinks>()) deep_links->handle_cli_arguments(args);
    // A sign-in callback of this launch has brought the window forward with the launch's
    // token already; a second request would go without one and be refused.
    if (main_window_raises() != raised) return;
    if (auto main = app.get_window(k_main_window_label)) bring_forward(*main);
}

int run_with(std::unique_ptr<platform::Builder> builder, StartupParts parts) {
    builder->instance_lock([](platform::AppHandle& app, std::vector<std::string> args, std::string) {
        on_second_instance(app, args);
    });
    builder->notifications();
    builder->manage(std::make_shared<desktop_notifications::DesktopNotifications>());
    builder->deep_links();
    builder->opener(platform::LinkInterception::On);
    builder->manage(std::make_shared<oauth::PendingDeepLinks>());
    builder->invoke_handler(dispatch);
    builder->setup([&parts](platform::AppHandle& app) { return setup(app, parts); });

    std::optional<platform::Context> context;
    auto built = support::run_on_thread(k_config_thread_name, parts.config_stack_size, [&] {
        auto made = parts.build_context();
        if (!made) {
            // The record is fixed at build time, so this is a broken build: panic the thread.
            std::cerr << "thread '" << k_config_thread_name
                      << "' panicked: called `Result::unwrap()` on an `Err` value: " << made.error() << '\n';
            throw ConfigPanic(made.error());
        }
        context = std::move(*made);
    });
    if (!built) {
        switch (built.error().kind) {
            case support::ThreadError::Kind::CouldNotCreate:
                std::cerr << "unable to create thread with 8MiB stack: " << built.error().system_error << '\n';
                return k_fatal_startup_status;
            case support::ThreadError::Kind::Panicked:
                std::cerr << "the generated application context panicked during creation\n";
                return k_fatal_startup_status;
        }
    }

    auto app = builder->build(std::move(*context));
    if (!app) {
        std::cerr << "failed to run the Quorvane desktop shell: " << app.error().message << '\n';
        return k_fatal_startup_status;
    }
    return (*app)->run([&parts](platform::AppHandle& handle, const platform::RunEvent& event) {
        parts.on_app_event(handle, event);
    });
}

}  // namespace detail

int run_with(std::unique_ptr<platform::Builder> builder) {
    return detail::run_with(std::move(builder), detail::program_parts());
}

}  // namespace quorvane
