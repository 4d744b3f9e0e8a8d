// The Windows backend's facilities under the system (wine in CI): the staged update file, the
// runtime, the opener and the installer start, each against what the system reports back.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process.hpp"
#include "desktop_updates/staged_file.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/runtime.hpp"
#include "platform/windows/updater.hpp"
#include "support/text_windows.hpp"
#include "zip_writer.hpp"

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using desktop_updates::StagedFile;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits up to 20 s for `path` to appear (started programs run on their own).
std::optional<std::string> wait_for_file(const fs::path& path) {
    for (int i = 0; i < 400; ++i) {
        if (fs::exists(path)) return slurp(path);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Files in `dir`, by name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(StagedFile, IsInTheFolderOpenToNoOtherAndGoesWithItsHandle) {
    test_support::TempDir dir;
    auto file = StagedFile::create(dir.path().string(), "verified bytes");
    ASSERT_TRUE(file) << file.error();
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".tmp")) << names[0];
    EXPECT_EQ(names[0].size(), 10u);  // ".tmp" and six characters
    const auto path = dir.path() / names[0];
    // Wine does not keep the temporary attribute of a file.
    if (!test_support::running_under_wine()) {
        EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_TEMPORARY);
    }
    // No second opener, whatever it asks for.
    for (DWORD access : {GENERIC_READ, static_cast<DWORD>(GENERIC_WRITE), static_cast<DWORD>(DELETE)}) {
        HANDLE other = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
    EXPECT_EQ(file->read(1024).value(), "verified bytes");
    file->close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StagedFile, GoesWhenTheProcessIsKilled) {
    // A child process stages a file and is killed with its handle open.
    test_support::TempDir dir;
    const auto record = dir.path() / "staged-name";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + fs::path(QUORVANE_STAGED_CHILD).wstring() + L"\" \"" + dir.path().wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    bool staged = false;
    for (int i = 0; i < 400 && !staged; ++i) {
        for (const auto& name : names_in(dir.path())) staged = staged || name.starts_with(".tmp");
        if (!staged) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(staged);
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = fs::is_empty(dir.path());
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "left: " << (names_in(dir.path()).empty() ? "" : names_in(dir.path())[0]);
}

TEST(StagedFile, TheTemporaryDirectoryIsTheUsersTemporaryFolder) {
    wchar_t expected[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, expected);
    EXPECT_EQ(StagedFile::temporary_directory(), narrow(expected));
    EXPECT_FALSE(StagedFile::create(narrow(expected) + "no such folder", "x"));
}

TEST(Runtime, TasksAreStoppedAndJoinedAndQueuedJobsRunBeforeTheEnd) {
    std::atomic<int> jobs = 0;
    std::atomic<bool> task_saw_stop = false;
    std::atomic<bool> task_started = false;
    {
        Runtime runtime(2);
        ASSERT_TRUE(runtime.spawn([&](std::stop_token stop) {
            task_started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            task_saw_stop = true;
        }));
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(runtime.spawn_blocking([&] {
                std::this_thread::sleep_for(2ms);
                ++jobs;
            }));
        while (!task_started) std::this_thread::sleep_for(1ms);
        runtime.stop();
        EXPECT_TRUE(task_saw_stop);
        EXPECT_EQ(jobs, 20);
        EXPECT_FALSE(runtime.spawn([](std::stop_token) {}));
        EXPECT_FALSE(runtime.spawn_blocking([] {}));
    }
}

// Under wine, the shell hands https URLs to the browser named in its WineBrowser key, here a
// recording script; on Windows this would start the user's browser, so it runs under wine only.
TEST(ShellOpener, OpensTheNormalisedUrlWithTheShell) {
    if (!test_support::running_under_wine()) GTEST_SKIP() << "would open the user's browser";
    // Wine hands a Linux program started this way only the environment it started with, so
    // the script records beside the prefix.
    wchar_t prefix[MAX_PATH] = {};
    ASSERT_NE(GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH), 0u);
    const fs::path record = test_support::program_path(narrow(prefix) + ".opened");
    fs::remove(record);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring browser = widen(QUORVANE_RECORD_BROWSER);
    RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browser.c_str()),
                   static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    ShellOpener opener;
    ASSERT_TRUE(opener.open_url("  HTTPS://Example.COM:443/a b?q=1#x  "));
    EXPECT_EQ(wait_for_file(record), "https://example.com/a%20b?q=1#x");
    EXPECT_FALSE(opener.open_url("not a url"));
}

TEST(WindowsUpdater, StartsTheInstallerFromADirectoryOfItsOwnWithTheModeSwitches) {
    test_support::TempDir dir;
    const auto record = dir.path() / "installer-command";
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_RECORD", record.c_str()));
    const std::string installer = slurp(QUORVANE_RECORDER);
    ASSERT_TRUE(installer.starts_with("MZ"));
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::string parameters;
    };
    const Case cases[] = {
        {"default: passive", nlohmann::json::object(), " /P /UPDATE"},
        {"quiet, with arguments", {{"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=C:\\a b"}}}}},
         " /S /UPDATE \"/D=C:\\a b\""},
        {"basic interface", {{"windows", {{"install-mode", "basicUi"}}}}, " /UPDATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        WindowsUpdater updater("Quorvane", dir.path().string());
        ASSERT_TRUE(updater.install({.kind = PackageKind::NsisInstaller, .payload = installer, .version = "1.3.4",
                                     .settings = &c.settings}));
        const auto line = wait_for_file(record);
        ASSERT_TRUE(line);
        // The program, in a new directory under the temporary folder, then the parameters.
        const auto folder = fs::path(dir.path()).string();
        EXPECT_NE(line->find(folder + "\\quorvane-update-"), std::string::npos) << *line;
        EXPECT_NE(line->find("Quorvane-1.3.4.exe"), std::string::npos) << *line;
        EXPECT_TRUE(line->ends_with(c.parameters)) << *line;
    }
    // A setting it cannot use, or a payload of another system, starts nothing.
    const nlohmann::json bad = {{"windows", {{"installMode", "loud"}}}};
    WindowsUpdater updater("Quorvane", dir.path().string());
    EXPECT_FALSE(updater.install({.kind = PackageKind::NsisInstaller, .payload = installer, .version = "1.3.4", .settings = &bad}));
    EXPECT_FALSE(updater.install({.kind = PackageKind::Deb, .payload = installer, .version = "1.3.4"}));
}

TEST(WindowsUpdater, ALaterStartRemovesTheDirectoriesEarlierInstallersLeft) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    const auto make = [&](const std::string& folder, std::initializer_list<const char*> files) {
        fs::create_directories(root / folder);
        for (const char* file : files) std::ofstream(root / folder / file) << "MZ";
    };
    make("quorvane-update-done", {"Quorvane-1.3.4.exe"});
    make("quorvane-update-empty", {});
    make("quorvane-update-running", {"Quorvane-1.3.5.exe"});
    make("quorvane-update-more", {"Quorvane-1.3.4.exe", "notes.txt"});
    make("quorvane-update-other", {"Other-1.3.4.exe"});
    make("elsewhere", {"Quorvane-1.3.4.exe"});
    // A running installer: its file is open and cannot be deleted.
    HANDLE running = CreateFileW((root / "quorvane-update-running" / "Quorvane-1.3.5.exe").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);

    WindowsUpdater updater("Quorvane", root.string());
    updater.remove_earlier_installers();
    EXPECT_FALSE(fs::exists(root / "quorvane-update-done"));
    EXPECT_FALSE(fs::exists(root / "quorvane-update-empty"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-running" / "Quorvane-1.3.5.exe"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-more" / "Quorvane-1.3.4.exe"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-more" / "notes.txt"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-other" / "Other-1.3.4.exe"));
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "Quorvane-1.3.4.exe"));

    // Once the installer has ended, the next start removes its directory.
    CloseHandle(running);
    updater.remove_earlier_installers();
    EXPECT_FALSE(fs::exists(root / "quorvane-update-running"));
}

TEST(WindowsUpdater, StartsTheInstallerInsideAZipArchiveFromTheArchivesTree) {
    test_support::TempDir dir;
    const auto record = dir.path() / "installer-command";
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_RECORD", record.c_str()));
    const std::string installer = slurp(QUORVANE_RECORDER);
    ASSERT_TRUE(installer.starts_with("MZ"));
    using test_support::ZipEntry;
    const std::vector<ZipEntry> entries = {
        {.name = "Quorvane/redist/helper.exe", .data = "MZ helper", .deflated = true},
        {.name = "Quorvane/Setup.exe", .data = installer, .deflated = true},
        {.name = "Quorvane/readme.txt", .data = "read me"},
    };
    const nlohmann::json settings = {{"windows", {{"installMode", "quiet"}}}};
    WindowsUpdater updater("Quorvane", dir.path().string());
    ASSERT_TRUE(updater.install({.kind = PackageKind::ZipArchive, .payload = test_support::zip_archive(entries),
                                 .version = "1.3.4", .settings = &settings}));
    const auto line = wait_for_file(record);
    ASSERT_TRUE(line);
    // The topmost installer, in the archive's tree unpacked into "<product>-<version>".
    const auto folder = fs::path(dir.path()).string();
    EXPECT_NE(line->find(folder + "\\quorvane-update-"), std::string::npos) << *line;
    EXPECT_NE(line->find("\\Quorvane-1.3.4\\Quorvane\\Setup.exe"), std::string::npos) << *line;
    EXPECT_TRUE(line->ends_with(" /S /UPDATE")) << *line;
    std::vector<fs::path> unpacked;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.is_directory()) unpacked.push_back(entry.path() / "Quorvane-1.3.4" / "Quorvane");
    ASSERT_EQ(unpacked.size(), 1u);
    EXPECT_EQ(slurp(unpacked[0] / "readme.txt"), "read me");
    EXPECT_EQ(slurp(unpacked[0] / "redist" / "helper.exe"), "MZ helper");

    // A refused archive, or one whose installer the shell cannot start, leaves nothing.
    test_support::TempDir empty;
    WindowsUpdater other("Quorvane", empty.path().string());
    const std::vector<ZipEntry> climbing = {{.name = "../Setup.exe", .data = installer}};
    EXPECT_FALSE(other.install({.kind = PackageKind::ZipArchive, .payload = test_support::zip_archive(climbing),
                                .version = "1.3.4"}));
    const std::vector<ZipEntry> not_a_program = {{.name = "docs/a.txt", .data = "a"},
                                                 {.name = "Setup.exe", .data = "MZ not a program"}};
    EXPECT_FALSE(other.install({.kind = PackageKind::ZipArchive, .payload = test_support::zip_archive(not_a_program),
                                .version = "1.3.4"}));
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(WindowsUpdater, ALaterStartRemovesTheArchivesEarlierUpdatesUnpacked) {
    test_support::TempDir dir;
    const fs::path root = dir.path();
    const auto make = [&](const std::string& folder, std::initializer_list<const char*> files) {
        for (const char* file : files) {
            fs::create_directories((root / folder / file).parent_path());
            std::ofstream(root / folder / file) << "MZ";
        }
    };
    make("quorvane-update-done", {"Quorvane-1.3.4/Quorvane/Setup.exe", "Quorvane-1.3.4/Quorvane/redist/a.dll"});
    make("quorvane-update-running", {"Quorvane-1.3.5/Setup.exe", "Quorvane-1.3.5/data1.cab"});
    make("quorvane-update-more", {"Quorvane-1.3.4/Setup.exe", "notes.txt"});
    make("quorvane-update-other", {"Other-1.3.4/Setup.exe"});
    HANDLE running = CreateFileW((root / "quorvane-update-running" / "Quorvane-1.3.5" / "Setup.exe").c_str(),
                                 GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);

    WindowsUpdater updater("Quorvane", root.string());
    updater.remove_earlier_installers();
    EXPECT_FALSE(fs::exists(root / "quorvane-update-done"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-running" / "Quorvane-1.3.5" / "Setup.exe"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-running" / "Quorvane-1.3.5" / "data1.cab"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-more" / "Quorvane-1.3.4" / "Setup.exe"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-more" / "notes.txt"));
    EXPECT_TRUE(fs::exists(root / "quorvane-update-other" / "Other-1.3.4" / "Setup.exe"));

    CloseHandle(running);
    updater.remove_earlier_installers();
    EXPECT_FALSE(fs::exists(root / "quorvane-update-running"));
}

TEST(WindowsUpdater, AnInstallerTheShellCannotStartIsAnError) {
    test_support::TempDir dir;
    WindowsUpdater updater("Quorvane", dir.path().string());
    // "MZ" and nothing of a program: the shell refuses it (a result of 32 or less).
    EXPECT_FALSE(updater.install({.kind = PackageKind::NsisInstaller, .payload = "MZ not a program", .version = "1.3.4"}));
    // Nothing is left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quorvane::platform::windows
