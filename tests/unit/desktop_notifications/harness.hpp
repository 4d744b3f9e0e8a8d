#pragma once
// A fake application wired as start-up wires desktop notifications: the notification
// facility, a DesktopNotifications on a manual clock, the command dispatcher, the toast
// listener of the start-up hook, and a main window on the dashboard that does not have the
// focus. The access policy here admits every call, so the commands' own checks are what a
// test sees.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "desktop_notifications/commands.hpp"
#include "desktop_notifications/desktop_notifications.hpp"
#include "desktop_notifications/queue.hpp"
#include "fakes/fake_platform.hpp"
#include "rules/main_window.hpp"
#include "support/clock.hpp"

namespace quorvane::desktop_notifications::test_support {

class AdmitEverything final : public platform::Authority {
public:
    platform::Access check(std::string_view, std::string_view, std::string_view,
                           const url::Url&) const override {
        return platform::Access::Allowed;
    }
};

// "https://<service host>" as configured.
inline std::string service() { return dashboard_url_or_die().origin().serialize(); }

struct Harness {
    enum class State { Placed, Missing };

    explicit Harness(State placed = State::Placed) {
        record = std::make_shared<fakes::FakeRecord>();
        fakes::FakeBuilder builder(record);
        builder.notifications();
        if (placed == State::Placed) {
            notifications = std::make_shared<DesktopNotifications>(clock);
            builder.manage(notifications);
        }
        builder.invoke_handler(&quorvane::dispatch);
        platform::Context context;
        context.identifier = "com.quorvane.app";
        context.authority = std::make_shared<AdmitEverything>();
        auto built = builder.build(std::move(context));
        EXPECT_TRUE(built);
        app_owner = std::move(*built);
        app = record->app.get();
        EXPECT_TRUE(register_(*app));
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    // The fake's record and application point at each other; let go of the application.
    ~Harness() { record->app.reset(); }

    // Creates a window showing `page` (the dashboard when empty).
    std::shared_ptr<fakes::FakeWindow> open_window(std::string_view label = k_main_window_label,
                                                   std::string page = "") {
        platform::WindowConfig config;
        config.label = std::string(label);
        auto created = app->create_window(std::move(config));
        EXPECT_TRUE(created);
        auto window = app->window(label);
        window->set_current_url(page.empty() ? dashboard_url_or_die().href() : page);
        return window;
    }

    fakes::CommandOutcome show(std::string_view binding, std::string_view message_id,
                               std::string_view path = "/messages",
                               const std::string& label = "main") {
        return app->invoke("show_desktop_notification",
                           nlohmann::json{{"binding", binding}, {"messageId", message_id},
                                          {"path", path}},
                           label);
    }
    fakes::CommandOutcome read(std::string_view binding, const std::string& label = "main") {
        return app->invoke("read_desktop_notification", nlohmann::json{{"binding", binding}},
                           label);
    }
    fakes::CommandOutcome ack(std::string_view binding, std::int32_t id,
                              const std::string& label = "main") {
        return app->invoke("ack_desktop_notification",
                           nlohmann::json{{"binding", binding}, {"id", id}}, label);
    }
    // What the desktop reports for a click on the toast `id`, then the main thread's turn.
    void click(std::int32_t id, std::string_view action = "tap") {
        app->notifications()->fire(platform::ToastAction{std::string(action), id});
        app->drain_jobs();
    }
    // The ids of the toasts shown so far.
    std::vector<std::int32_t> toasts() const {
        std::vector<std::int32_t> ids;
        for (const auto& toast : app->notifications()->shown) ids.push_back(toast.id);
        return ids;
    }
    std::size_t queued() {
        auto queue = notifications->lock();
        EXPECT_TRUE(queue);
        return queue ? (*queue)->queue().size() : 0;
    }

    // Leaves the queue's lock marked broken, as a fault inside it would.
    void break_queue() {
        try {
            auto held = notifications->lock();
            throw std::runtime_error("fault while holding the notification queue");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(notifications->is_broken());
    }

    support::ManualClock clock;
    std::shared_ptr<fakes::FakeRecord> record;
    std::shared_ptr<DesktopNotifications> notifications;
    std::unique_ptr<platform::App> app_owner;
    fakes::FakeApp* app = nullptr;
};

// The page's answer for a clicked notification.
inline nlohmann::json clicked(std::int32_t id, std::string_view path) {
    return nlohmann::json{{"id", id}, {"path", path}};
}

inline const nlohmann::json k_null = nlohmann::json(nullptr);

}  // namespace quorvane::desktop_notifications::test_support
