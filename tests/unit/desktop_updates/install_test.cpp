#include "desktop_updates/install.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <memory>
#include <string>

#include "desktop_updates/download.hpp"
#include "desktop_updates/updates.hpp"
#include "fakes/fake_platform.hpp"
#include "rules/main_window.hpp"
#include "unit/desktop_updates/minisign_cli.hpp"

namespace quorvane::desktop_updates {
namespace {

using State = InstallState<StagedPayload>;

// Whether the process still has `handle` open.
bool is_open_handle(StagedFile::NativeHandle handle) {
#ifdef _WIN32
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
#else
    return fcntl(handle, F_GETFD) != -1;
#endif
}

// The smallest payload a deb build recognises as a Debian package.
std::string debian_package() {
    std::string bytes = "!<arch>\n";
    std::string header = "debian-binary   1700000000  0     0     100644  4         `\n";
    return bytes + header + "2.0\n";
}

struct Fixture {
    test_support::TempDir dir;
    test_support::KeyPair keys = test_support::KeyPair::generate(dir.path(), "update");
    std::shared_ptr<fakes::FakeRecord> record = std::make_shared<fakes::FakeRecord>();
    std::unique_ptr<fakes::FakeApp> app;
    std::shared_ptr<StagedUpdate> staged = std::make_shared<StagedUpdate>();

    Fixture() {
        platform::Context context;
        context.package.version = *support::Version::parse("1.3.3");
        app = std::make_unique<fakes::FakeApp>(std::move(context), record);
        EXPECT_TRUE(app->register_updater("a2V5"));
        app->manage(staged);
    }

    Update update_for(const std::string& artifact, std::string_view version = "1.3.4",
                      nlohmann::json extra = nlohmann::json::object()) {
        test_support::write_file(dir.path() / "artifact", artifact);
        keys.sign(dir.path() / "artifact", dir.path() / "artifact.minisig",
                  "version:" + std::string(version), test_support::SignatureForm::Prehashed);
        nlohmann::json settings = {{"pubkey", test_support::base64(test_support::read_file(keys.public_key))},
                                   {"requireSignedVersion", true}};
        settings.update(extra);
        return Update{
            .version = std::string(version),
            .download_url = *url::Url::parse(dashboard_url_or_die().origin().serialize() +
                                             "/downloads/native-updates/1.3.4/q.deb"),
            .signature = test_support::base64(test_support::read_file(dir.path() / "artifact.minisig")),
            .settings = settings,
        };
    }
    // Stages `bytes` (what the file holds) for a record signed over `signed_bytes`.
    void stage(const std::string& signed_bytes, const std::string& bytes, nlohmann::json extra = {}) {
        auto update = update_for(signed_bytes, "1.3.4", extra.is_null() ? nlohmann::json::object() : extra);
        auto file = StagedFile::create(dir.path().string(), bytes);
        ASSERT_TRUE(file);
        ASSERT_TRUE(store_staged(*staged, StagedPayload{std::move(update), std::move(*file)}));
    }
    template <class S>
    bool in() {
        auto locked = staged->guarded.lock();
        return locked && std::holds_alternative<S>((*locked)->state);
    }
};

TEST(OnAppEvent, FollowsTheStateTable) {
    Fixture f;
    auto exit_request = [&](std::optional<int> code) {
        struct Control final : platform::ExitControl {
            bool prevented = false;
            void prevent_exit() override { prevented = true; }
        } control;
        on_app_event(*f.app, platform::ExitRequested{code, &control});
        return !control.prevented;  // true: the exit goes ahead
    };
    // Idle: every exit goes ahead; other events are ignored.
    EXPECT_TRUE(exit_request(std::nullopt));
    on_app_event(*f.app, platform::Ready{});
    EXPECT_TRUE(f.in<State::Idle>());

    f.stage(debian_package(), debian_package());
    EXPECT_TRUE(f.in<State::Staged>());
    // An exit with a status is not held back, and changes nothing.
    EXPECT_TRUE(exit_request(0));
    EXPECT_TRUE(f.in<State::Staged>());
    // The user's close: held back, the job started, the state Installing.
    EXPECT_FALSE(exit_request(std::nullopt));
    EXPECT_TRUE(f.in<State::Installing>());
    // A second close while installing is held back too, and starts nothing more.
    EXPECT_FALSE(exit_request(std::nullopt));
    f.app->drain_jobs();
    ASSERT_EQ(f.app->updater()->installed.size(), 1u);
    EXPECT_EQ(f.app->updater()->installed[0].kind, platform::PackageKind::Deb);
    EXPECT_EQ(f.app->updater()->installed[0].version, "1.3.4");
    EXPECT_EQ(f.app->updater()->installed[0].payload, debian_package());
    EXPECT_FALSE(f.app->updater()->installed[0].allow_downgrades);
    EXPECT_EQ(f.app->exit_status(), 0);
    EXPECT_TRUE(exit_request(0));  // the job's own exit goes ahead
}

TEST(OnAppEvent, WithoutTheStoreOrWithABrokenOneEveryExitGoesAhead) {
    struct Control final : platform::ExitControl {
        bool prevented = false;
        void prevent_exit() override { prevented = true; }
    };
    {
        platform::Context context;
        fakes::FakeApp bare(std::move(context), std::make_shared<fakes::FakeRecord>());
        Control control;
        on_app_event(bare, platform::ExitRequested{std::nullopt, &control});
        EXPECT_FALSE(control.prevented);
    }
    Fixture f;
    f.stage(debian_package(), debian_package());
    try {
        auto locked = f.staged->guarded.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    Control control;
    on_app_event(*f.app, platform::ExitRequested{std::nullopt, &control});
    EXPECT_FALSE(control.prevented);
    f.app->drain_jobs();
    EXPECT_TRUE(f.app->updater()->installed.empty());
    // The store refuses as well, closing the new file.
    auto file = StagedFile::create(f.dir.path().string(), "x");
    ASSERT_TRUE(file);
    EXPECT_FALSE(store_staged(*f.staged, StagedPayload{f.update_for("x"), std::move(*file)}));
}

TEST(InstallJob, FailuresEndTheProgramWithStatusZeroAndTheLine) {
    const std::string package = debian_package();
    struct Case {
        const char* name;
        std::string signed_bytes;
        std::string staged_bytes;
        bool facility_fails = false;
    };
    const Case cases[] = {
        {"the staged bytes changed", package, package + "x"},
        {"not a Debian package", "#!/bin/sh\necho hi\n", "#!/bin/sh\necho hi\n"},
        {"an AppImage in a deb build", std::string("\x7f" "ELF\2\1\1\0AI\2", 11) + std::string(64, '\0'),
         std::string("\x7f" "ELF\2\1\1\0AI\2", 11) + std::string(64, '\0')},
        {"a Windows installer", "MZ\x90\0rest", "MZ\x90\0rest"},
        {"the installer cannot be started", package, package, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.app->updater()->fails = c.facility_fails;
        f.stage(c.signed_bytes, c.staged_bytes);
        auto payload = [&] {
            auto locked = f.staged->guarded.lock();
            return std::move(std::get<State::Staged>((*locked)->state).payload);
        }();
        const auto fd = payload.file.descriptor();
        testing::internal::CaptureStderr();
        run_install_job(*f.app, std::move(payload));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[update] desktop installation did not complete\n");
        EXPECT_EQ(f.app->exit_status(), 0);
        EXPECT_TRUE(f.app->updater()->installed.empty());
        EXPECT_FALSE(is_open_handle(fd));  // the staged file is closed, so gone
    }
}

TEST(InstallJob, HandsOverTheDowngradeSetting) {
    Fixture f;
    f.stage(debian_package(), debian_package(), {{"allowDowngrades", true}});
    auto payload = [&] {
        auto locked = f.staged->guarded.lock();
        return std::move(std::get<State::Staged>((*locked)->state).payload);
    }();
    testing::internal::CaptureStderr();
    run_install_job(*f.app, std::move(payload));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(f.app->updater()->installed.size(), 1u);
    EXPECT_TRUE(f.app->updater()->installed[0].allow_downgrades);
    EXPECT_EQ(f.app->exit_status(), 0);
}

TEST(InstallJob, TheKindMustBeTheBuildsOwn) {
    const std::string appimage = std::string("\x7f" "ELF\2\1\1\0AI\2", 11) + std::string(64, '\0');
    auto bytes = [](const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); };
    EXPECT_EQ(installable_kind("deb", bytes(debian_package())), platform::PackageKind::Deb);
    EXPECT_EQ(installable_kind("appimage", bytes(appimage)), platform::PackageKind::AppImage);
    EXPECT_FALSE(installable_kind("deb", bytes(appimage)));
    EXPECT_FALSE(installable_kind("appimage", bytes(debian_package())));
    EXPECT_FALSE(installable_kind("deb", bytes(std::string("MZ\x90\0", 4))));
    // A Windows build takes its installers, and nothing of Linux.
    const std::string nsis("MZ\x90\0", 4);
    const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    EXPECT_EQ(installable_kind("nsis", bytes(nsis)), platform::PackageKind::NsisInstaller);
    EXPECT_EQ(installable_kind("nsis", bytes(msi)), platform::PackageKind::WindowsInstaller);
    EXPECT_FALSE(installable_kind("nsis", bytes(debian_package())));
    EXPECT_EQ(installable_kind("nsis", bytes(std::string("PK\x03\x04", 4))), platform::PackageKind::ZipArchive);
    EXPECT_FALSE(installable_kind("deb", bytes(std::string("PK\x03\x04", 4))));
    EXPECT_FALSE(installable_kind("deb", bytes(msi)));
}

}  // namespace
}  // namespace quorvane::desktop_updates
