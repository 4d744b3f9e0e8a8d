#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop_updates/install_state.hpp"
#include "desktop_updates/updates.hpp"
#include "fakes/fake_platform.hpp"

namespace quorvane::desktop_updates {
namespace {

struct App {
    explicit App(nlohmann::json settings, bool registration_fails = false) {
        platform::Context context;
        context.package.version = *support::Version::parse("1.3.3");
        context.facility_settings = std::move(settings);
        app = std::make_unique<fakes::FakeApp>(std::move(context), record);
        app->fail_updater_registration = registration_fails;
    }
    std::shared_ptr<fakes::FakeRecord> record = std::make_shared<fakes::FakeRecord>();
    std::unique_ptr<fakes::FakeApp> app;
};

TEST(Register, DecidesWhetherSelfUpdateMayRun) {
    using Json = nlohmann::json;
    const Json safe = {{"pubkey", "a2V5"}, {"requireSignedVersion", true}};
    auto with = [&](const char* key, Json value) {
        Json updater = safe;
        updater[key] = std::move(value);
        return Json{{"updater", updater}};
    };
    enum Outcome { Idle, Unsafe, InitFailed, Runs };
    struct Case {
        const char* name;
        Json settings;
        Outcome outcome;
        bool registration_fails = false;
    };
    const Case cases[] = {
        {"no settings", Json::object(), Idle},
        {"no updater entry", {{"deep-link", Json::object()}}, Idle},
        {"updater not an object", {{"updater", "a2V5"}}, Idle},
        {"no pubkey (the built-in configuration)", {{"updater", {{"requireSignedVersion", true}}}}, Idle},
        {"pubkey not a string", with("pubkey", 7), Idle},
        {"pubkey null", with("pubkey", nullptr), Idle},
        {"pubkey of spaces only", with("pubkey", " \t\n "), Idle},
        {"pubkey empty", with("pubkey", ""), Idle},
        {"requireSignedVersion false", with("requireSignedVersion", false), Unsafe},
        {"requireSignedVersion the string true", with("requireSignedVersion", "true"), Unsafe},
        {"requireSignedVersion missing", {{"updater", {{"pubkey", "a2V5"}}}}, Unsafe},
        {"insecure transport", with("dangerousInsecureTransportProtocol", true), Unsafe},
        {"invalid certificates", with("dangerousAcceptInvalidCerts", true), Unsafe},
        {"invalid host names", with("dangerousAcceptInvalidHostnames", true), Unsafe},
        {"invalid certificates as a string", with("dangerousAcceptInvalidCerts", "true"), Runs},
        {"dangerous switches false", with("dangerousInsecureTransportProtocol", false), Runs},
        {"registration fails", {{"updater", safe}}, InitFailed, true},
        {"safe", {{"updater", safe}}, Runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App fake(c.settings, c.registration_fails);
        testing::internal::CaptureStderr();
        register_(*fake.app);
        const auto written = testing::internal::GetCapturedStderr();
        auto tasks = fake.app->take_tasks();
        auto* staged = fake.app->state<StagedUpdate>();
        switch (c.outcome) {
            case Idle:
                EXPECT_EQ(written, "");
                EXPECT_FALSE(fake.app->updater_pubkey());
                break;
            case Unsafe:
                EXPECT_EQ(written, "[update] unsafe desktop update configuration\n");
                EXPECT_FALSE(fake.app->updater_pubkey());
                break;
            case InitFailed:
                EXPECT_EQ(written, "[update] desktop updater initialization failed\n");
                break;
            case Runs:
                EXPECT_EQ(written, "");
                EXPECT_EQ(fake.app->updater_pubkey(), "a2V5");
                break;
        }
        EXPECT_EQ(staged != nullptr, c.outcome == Runs);
        EXPECT_EQ(tasks.size(), c.outcome == Runs ? 1u : 0u);
        if (staged) {
            auto locked = staged->guarded.lock();
            ASSERT_TRUE(locked);
            using State = InstallState<StagedPayload>;
            EXPECT_TRUE(std::holds_alternative<State::Idle>((*locked)->state));
        }
    }
}

TEST(Register, HandsOverThePublicKeyExactlyAsConfigured) {
    App fake(nlohmann::json{{"updater", {{"pubkey", "  a2V5\n"}, {"requireSignedVersion", true}}}});
    register_(*fake.app);
    EXPECT_EQ(fake.app->updater_pubkey(), "  a2V5\n");
}

TEST(Register, TheCheckLoopHeedsTheProgramsEnd) {
    App fake(nlohmann::json{{"updater", {{"pubkey", "a2V5"}, {"requireSignedVersion", true}}}});
    register_(*fake.app);
    auto tasks = fake.app->take_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    std::stop_source ended;
    ended.request_stop();
    testing::internal::CaptureStderr();
    tasks[0](ended.get_token());  // returns at once: no attempt once the program has ended
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quorvane::desktop_updates
