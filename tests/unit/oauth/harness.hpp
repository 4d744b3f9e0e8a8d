#pragma once
// A fake application wired as start-up wires sign-in: deep links and opener facilities, a
// PendingDeepLinks on a manual clock, the command dispatcher, and a main window on the
// dashboard. The access policy here admits every call, so the dispatcher and the commands'
// own checks are what a test sees.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "fakes/fake_platform.hpp"
#include "oauth/callbacks.hpp"
#include "rules/main_window.hpp"
#include "support/clock.hpp"

namespace quorvane::oauth::test_support {

inline constexpr std::string_view k_scheme = "com.quorvane.app";
// Well-formed tokens of the two lengths.
inline constexpr std::string_view k_state_a = "AAAAAAAAAAAAAAAAAAAA-_";
inline constexpr std::string_view k_state_b = "bbbbbbbbbbbbbbbbbbbbbb";
inline constexpr std::string_view k_state_c = "Cc0123456789_-Cc012345";
inline constexpr std::string_view k_code = "0123456789abcdefghijABCDEFGHIJ-_0123456789X";  // 43
static_assert(k_state_a.size() == 22 && k_state_b.size() == 22 && k_state_c.size() == 22);
static_assert(k_code.size() == 43);

class AdmitEverything final : public platform::Authority {
public:
    platform::Access check(std::string_view, std::string_view, std::string_view,
                           const url::Url&) const override {
        return platform::Access::Allowed;
    }
};

// "https://<service host>" as configured.
inline std::string service() { return dashboard_url_or_die().origin().serialize(); }

inline std::string sign_in_url(std::string_view state = k_state_a,
                               std::string_view locale = "en") {
    return service() + "/" + std::string(locale) + "/auth/native-bridge?state=" +
           std::string(state) + "&provider=google&challenge=" + std::string(k_code);
}

inline std::string callback_url(std::string_view state, std::string_view tail = "") {
    return std::string(k_scheme) + "://auth?state=" + std::string(state) + "&code=" +
           std::string(k_code) + std::string(tail);
}

struct Harness {
    enum class Store { Placed, Missing };

    explicit Harness(Store store = Store::Placed) {
        record = std::make_shared<fakes::FakeRecord>();
        fakes::FakeBuilder builder(record);
        builder.deep_links().opener(platform::LinkInterception::On);
        if (store == Store::Placed) {
            pending = std::make_shared<PendingDeepLinks>(clock);
            builder.manage(pending);
        }
        builder.invoke_handler(&quorvane::dispatch);
        platform::Context context;
        context.identifier = std::string(k_scheme);
        context.authority = std::make_shared<AdmitEverything>();
        auto built = builder.build(std::move(context));
        EXPECT_TRUE(built);
        app_owner = std::move(*built);
        app = record->app.get();
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;
    // The fake's record and application point at each other; let go of the application.
    ~Harness() { record->app.reset(); }

    // Creates the main window showing the dashboard.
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

    fakes::CommandOutcome open(std::string_view url, const std::string& label = "main") {
        return app->invoke("open_native_oauth", nlohmann::json{{"url", url}}, label);
    }
    fakes::CommandOutcome read(std::string_view state, const std::string& label = "main") {
        return app->invoke("read_native_oauth_callback", nlohmann::json{{"state", state}}, label);
    }

    // Leaves the store's lock marked broken, as a fault inside it would.
    void break_store() {
        try {
            auto held = pending->lock();
            throw std::runtime_error("fault while holding the sign-in store");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(pending->is_broken());
    }

    support::ManualClock clock;
    std::shared_ptr<fakes::FakeRecord> record;
    std::shared_ptr<PendingDeepLinks> pending;
    std::unique_ptr<platform::App> app_owner;
    fakes::FakeApp* app = nullptr;
};

}  // namespace quorvane::oauth::test_support
