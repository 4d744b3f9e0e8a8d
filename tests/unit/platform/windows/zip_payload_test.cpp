// Unpacking a ZIP update archive with minizip under the system (wine in CI): the tree as the
// archive names it, the installer found in it, and every refusal leaving nothing behind.

#include "platform/windows/zip_payload.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/text_windows.hpp"
#include "zip_writer.hpp"

namespace quorvane::platform::windows {
namespace {

namespace fs = std::filesystem;
using test_support::ZipEntry;
using test_support::zip_archive;

constexpr std::uint16_t k_utf8_names = 0x0800;
constexpr std::uint16_t k_unix_host = 0x0314;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `root`, by its path from there ('/' between parts), with its contents.
std::map<std::string, std::string> files_in(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[narrow(fs::relative(entry.path(), root).generic_wstring())] = slurp(entry.path());
    return files;
}

std::string listing(const fs::path& root) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) out += narrow(entry.path().generic_wstring()) + "\n";
    return out;
}

std::string program(std::string_view marker) { return "MZ\x90" + std::string(marker) + std::string(3000, 'x'); }

TEST(ZipPayload, UnpacksTheArchivesTreeAndTakesItsInstaller) {
    const struct {
        const char* why;
        std::vector<ZipEntry> entries;
        std::string installer;  // below the unpacked directory
        PackageKind kind;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"one deflated NSIS installer",
         {{.name = "setup.exe", .data = program("setup"), .deflated = true}},
         "setup.exe",
         PackageKind::NsisInstaller,
         {{"setup.exe", program("setup")}}},
        {"a package with its cabinet and helpers, folders named or not",
         {{.name = "Quorvane 1.3.4/"},
          {.name = "Quorvane 1.3.4/redist/vc redist.exe", .data = program("helper"), .deflated = true},
          {.name = "Quorvane 1.3.4/Quorvane.msi", .data = "\xD0\xCF\x11\xE0 package"},
          {.name = "Quorvane 1.3.4/data1.cab", .data = std::string(70000, 'c'), .deflated = true},
          {.name = "Quorvane 1.3.4/empty/"}},
         "Quorvane 1.3.4\\Quorvane.msi",
         PackageKind::WindowsInstaller,
         {{"Quorvane 1.3.4/redist/vc redist.exe", program("helper")},
          {"Quorvane 1.3.4/Quorvane.msi", "\xD0\xCF\x11\xE0 package"},
          {"Quorvane 1.3.4/data1.cab", std::string(70000, 'c')}}},
        {"names in UTF-8 and in code page 437",
         {{.name = "l\xC3\xA4smig.txt", .data = "utf-8", .flags = k_utf8_names},
          {.name = "r\x84" "dme.txt", .data = "cp437"},
          {.name = "Inst\xC3\xA4ller.exe", .data = program("x"), .flags = k_utf8_names},
          {.name = "empty.txt", .made_by = k_unix_host, .external_attributes = 0100644u << 16}},
         "Inst\xC3\xA4ller.exe",
         PackageKind::NsisInstaller,
         {{"l\xC3\xA4smig.txt", "utf-8"}, {"r\xC3\xA4" "dme.txt", "cp437"}, {"Inst\xC3\xA4ller.exe", program("x")},
          {"empty.txt", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test_support::TempDir dir;
        const fs::path target = dir.path() / "Quorvane-1.3.4";
        auto unpacked = unpack_archive(zip_archive(c.entries), target.wstring());
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        EXPECT_EQ(fs::path(unpacked->installer), target / widen(c.installer));
        EXPECT_EQ(unpacked->kind, c.kind);
        EXPECT_EQ(files_in(target), c.files);
        // What it made goes again, and only that.
        std::ofstream(dir.path() / "beside.txt") << "kept";
        remove_unpacked(*unpacked);
        EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"beside.txt", "kept"}}));
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST(ZipPayload, ARefusedOrDamagedArchiveLeavesNothing) {
    const std::string setup = program("setup");
    const std::string archive = zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = std::string(5000, 'r'), .deflated = true},
                                                                  {.name = "setup.exe", .data = setup, .deflated = true}});
    const struct {
        const char* why;
        std::string archive;
    } cases[] = {
        {"a name that climbs out", zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = "r"},
                                                                     {.name = "../setup.exe", .data = setup}})},
        {"a name with a backslash", zip_archive(std::vector<ZipEntry>{{.name = "a\\..\\..\\setup.exe", .data = setup}})},
        {"an absolute name", zip_archive(std::vector<ZipEntry>{{.name = "/tmp/setup.exe", .data = setup}})},
        {"a name that is not UTF-8 though it says so",
         zip_archive(std::vector<ZipEntry>{{.name = "setup\xC3.exe", .data = setup, .flags = k_utf8_names}})},
        {"a link", zip_archive(std::vector<ZipEntry>{{.name = "setup.exe", .data = setup},
                                                     {.name = "docs", .data = "C:\\Windows",
                                                      .made_by = k_unix_host, .external_attributes = 0120777u << 16}})},
        {"encrypted", zip_archive(std::vector<ZipEntry>{{.name = "setup.exe", .data = setup, .flags = 0x0001}})},
        {"declared over the size limit",
         zip_archive(std::vector<ZipEntry>{{.name = "setup.exe", .data = setup, .deflated = true,
                                            .declared_size = 0xFFFFFFF0u}})},
        {"no installer", zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = "r"}})},
        {"more data than declared",
         zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = "r"},
                                           {.name = "setup.exe", .data = setup, .deflated = true,
                                            .declared_size = 100}})},
        {"less data than declared",
         zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = "r"},
                                           {.name = "setup.exe", .data = setup, .deflated = true,
                                            .declared_size = static_cast<std::uint32_t>(setup.size() + 10)}})},
        {"a wrong checksum",
         zip_archive(std::vector<ZipEntry>{{.name = "readme.txt", .data = "r"},
                                           {.name = "setup.exe", .data = setup, .crc = 0x12345678u}})},
        {"one name twice, in other letters",
         zip_archive(std::vector<ZipEntry>{{.name = "setup.exe", .data = setup}, {.name = "SETUP.EXE", .data = "MZ"}})},
        {"a folder where a file is",
         zip_archive(std::vector<ZipEntry>{{.name = "setup.exe", .data = setup}, {.name = "a", .data = "file"},
                                           {.name = "a/b.txt", .data = "below a file"}})},
        {"cut short", archive.substr(0, archive.size() / 2)},
        {"damaged data", [&] {
             auto damaged = archive;
             damaged[42] ^= 0x55;  // inside readme.txt's deflated data
             return damaged;
         }()},
        {"not an archive", "PK\x03\x04 and nothing of a ZIP archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test_support::TempDir dir;
        const fs::path target = dir.path() / "Quorvane-1.3.4";
        auto unpacked = unpack_archive(c.archive, target.wstring());
        EXPECT_FALSE(unpacked);
        EXPECT_TRUE(fs::is_empty(dir.path())) << listing(dir.path());
    }
    // The intact archive unpacks: the cases above fail for what they change.
    test_support::TempDir dir;
    auto unpacked = unpack_archive(archive, (dir.path() / "Quorvane-1.3.4").wstring());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(slurp(unpacked->installer), setup);
}

TEST(ZipPayload, AnEarlierUnpackedTreeGoesOnceItsInstallerIsClosed) {
    test_support::TempDir dir;
    const fs::path target = dir.path() / "Quorvane-1.3.4";
    auto unpacked = unpack_archive(zip_archive(std::vector<ZipEntry>{{.name = "redist/helper.dll", .data = "dll"},
                                                                     {.name = "Setup.exe", .data = program("s")}}),
                                   target.wstring());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    // A running installer: its file is open and cannot be deleted, and the whole tree stays.
    HANDLE running = CreateFileW(unpacked->installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(remove_unpacked_tree(target.wstring()));
    EXPECT_EQ(files_in(target).size(), 2u) << listing(dir.path());
    CloseHandle(running);
    EXPECT_TRUE(remove_unpacked_tree(target.wstring()));
    EXPECT_TRUE(fs::is_empty(dir.path())) << listing(dir.path());
}

}  // namespace
}  // namespace quorvane::platform::windows
