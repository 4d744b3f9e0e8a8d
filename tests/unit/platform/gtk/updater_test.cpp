// The Linux updater facility: the package check, the detached pkexec apt-get run (with a
// recording stand-in for pkexec) and the in-place AppImage replacement.

#include "platform/gtk/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::permissions(path, perms);
}

template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) setenv(m_name, m_old->c_str(), 1);
        else unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class UpdaterTest : public testing::Test {
protected:
    void SetUp() override {
        // A name a shell would misread: the paths must travel as arguments, never as script.
        std::string pattern = (fs::path(testing::TempDir()) / "updater $(touch injected) XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        record = dir / "pkexec-record";
        stand_in = dir / "pkexec";
        write(stand_in,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" + record.string() +
                  ".part' '" + record.string() + "'\n",
              fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A Debian package built now with dpkg-deb.
    std::string package(std::string_view name, std::string_view version) {
        const auto root = dir / "pkg";
        fs::remove_all(root);
        fs::create_directories(root / "DEBIAN");
        write(root / "DEBIAN" / "control",
              "Package: " + std::string(name) + "\nVersion: " + std::string(version) +
                  "\nArchitecture: amd64\nMaintainer: Quorvane <desktop@quorvane.invalid>\nDescription: test\n");
        const auto out = dir / "built.deb";
        const std::string command = "dpkg-deb --root-owner-group --build '" + root.string() + "' '" + out.string() +
                                    "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read(out);
    }

    LinuxUpdater updater(InstallerPrograms programs = {}) {
        if (programs.pkexec == InstallerPrograms{}.pkexec) programs.pkexec = stand_in.string();
        return LinuxUpdater("quorvane-shell", "Quorvane", "com.quorvane.app", std::move(programs));
    }

    std::vector<fs::path> private_dirs() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("quorvane-update-")) found.push_back(entry.path());
        return found;
    }

    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir, record, stand_in;
};

TEST_F(UpdaterTest, APackageOfThisReleaseGoesToAptThroughPkexec) {
    ScopedEnv tmpdir("TMPDIR", dir.string());
    const auto deb = package("quorvane-shell", "1.3.4");
    for (bool downgrades : {false, true}) {
        SCOPED_TRACE(downgrades ? "downgrades allowed" : "no downgrades");
        fs::remove(record);
        auto updater_ = updater();
        ASSERT_TRUE(updater_.install({.kind = PackageKind::Deb, .payload = deb, .version = "1.3.4",
                                      .allow_downgrades = downgrades}));
        ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
        auto args = recorded();
        ASSERT_EQ(args.size(), downgrades ? 6u : 5u);
        EXPECT_EQ(args[0], "/usr/bin/apt-get");
        EXPECT_EQ((std::vector<std::string>(args.begin() + 1, args.begin() + 4)),
                  (std::vector<std::string>{"install", "--yes", "--no-remove"}));
        if (downgrades) {
            EXPECT_EQ(args[4], "--allow-downgrades");
        }
        const fs::path file = args.back();
        EXPECT_EQ(file.filename(), "quorvane-shell.deb");
        EXPECT_EQ(file.parent_path().parent_path(), dir);
        // Once the command has ended the private directory goes.
        EXPECT_TRUE(eventually([&] { return private_dirs().empty(); }));
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

// A tool that is missing or cannot be run fails the install while the program still runs:
// nothing is written, nothing is started.
TEST_F(UpdaterTest, MissingToolsFailTheInstallBeforeAnythingIsStarted) {
    ScopedEnv tmpdir("TMPDIR", dir.string());
    const auto deb = package("quorvane-shell", "1.3.4");
    write(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    struct Case {
        const char* name;
        InstallerPrograms programs;
    };
    const Case cases[] = {
        {"no pkexec", {.pkexec = (dir / "missing-pkexec").string()}},
        {"a pkexec that cannot be run", {.pkexec = (dir / "not-executable").string()}},
        {"pkexec is a directory", {.pkexec = dir.string()}},
        {"no apt-get", {.apt_get = (dir / "missing-apt-get").string()}},
        {"no shell", {.shell = (dir / "missing-sh").string()}},
        {"a relative name", {.apt_get = "apt-get"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater_ = updater(c.programs);
        EXPECT_FALSE(updater_.install({.kind = PackageKind::Deb, .payload = deb, .version = "1.3.4"}));
        EXPECT_TRUE(private_dirs().empty());
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(record));
}

// After the program has ended: an installation that did not happen is told to the user by a
// desktop notification (gdbus here a recording stand-in), with why; the directory goes either way.
TEST_F(UpdaterTest, AnInstallThatDidNotHappenIsToldWithWhy) {
    ScopedEnv tmpdir("TMPDIR", dir.string());
    const auto deb = package("quorvane-shell", "1.3.4");
    const auto notified = dir / "gdbus-record";
    const auto gdbus = dir / "gdbus";
    write(gdbus,
          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + notified.string() + ".part' && mv '" + notified.string() +
              ".part' '" + notified.string() + "'\n",
          fs::perms::owner_all);
    struct Case {
        int status;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {126, "The update was not installed: the authorisation was cancelled."},
        {127, "The update was not installed: it was not authorised."},
        {1, "The update was not installed: the installation failed."},
        {100, "The update was not installed: the installation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove(notified);
        fs::remove(record);
        write(stand_in,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\nexit " + std::to_string(c.status) + "\n",
              fs::perms::owner_all);
        auto updater_ = updater({.gdbus = gdbus.string()});
        ASSERT_TRUE(updater_.install({.kind = PackageKind::Deb, .payload = deb, .version = "1.3.4"}));
        ASSERT_TRUE(eventually([&] { return private_dirs().empty(); })) << "the directory was left behind";
        if (!c.body) {
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(fs::exists(notified));
            continue;
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(notified); })) << "no notification";
        std::vector<std::string> args;
        std::ifstream in(notified);
        for (std::string line; std::getline(in, line);) args.push_back(line);
        const std::vector<std::string> expected = {
            "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.Notifications", "--object-path",
            "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "Quorvane",
            "uint32 0", "com.quorvane.app", "Quorvane", *c.body, "@as []", "@a{sv} {}", "int32 -1"};
        EXPECT_EQ(args, expected);
    }
}

TEST_F(UpdaterTest, APackageOfAnythingElseIsRefused) {
    ScopedEnv tmpdir("TMPDIR", dir.string());
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"another package", package("other-package", "1.3.4")},
        {"another version", package("quorvane-shell", "1.3.5")},
        {"not a package at all", "!<arch>\nnothing else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater_ = updater();
        EXPECT_FALSE(updater_.install({.kind = PackageKind::Deb, .payload = c.payload, .version = "1.3.4"}));
        EXPECT_TRUE(private_dirs().empty());
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdaterTest, AnAppImageReplacesTheRunningOneInPlace) {
    const auto image = dir / "Quorvane.AppImage";
    write(image, "old image", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ScopedEnv appimage("APPIMAGE", image.string());
    auto updater_ = updater();
    ASSERT_TRUE(updater_.install({.kind = PackageKind::AppImage, .payload = "new image", .version = "1.3.4"}));
    EXPECT_EQ(read(image), "new image");
    struct stat info {};
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Quorvane.AppImage", "pkexec"}));  // nothing left beside it
}

TEST_F(UpdaterTest, WithoutARunningAppImageThereIsNothingToReplace) {
    const auto image = dir / "Quorvane.AppImage";
    write(image, "old image", fs::perms::owner_all);
    fs::create_symlink(image, dir / "link.AppImage");
    const std::optional<std::string> cases[] = {std::nullopt, "Quorvane.AppImage", (dir / "missing").string(),
                                                (dir / "link.AppImage").string(), dir.string()};
    for (const auto& value : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv appimage("APPIMAGE", value);
        auto updater_ = updater();
        EXPECT_FALSE(updater_.install({.kind = PackageKind::AppImage, .payload = "new", .version = "1.3.4"}));
    }
    EXPECT_EQ(read(image), "old image");
}

}  // namespace
}  // namespace quorvane::platform::gtk
