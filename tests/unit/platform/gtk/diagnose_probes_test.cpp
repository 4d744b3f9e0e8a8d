// The parts of the Linux diagnostics probes that need no desktop: which display GTK would open,
// whether a desktop entry's command passes the link on, and what installing a release needs.

#include "platform/gtk/diagnose_probes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane::platform::gtk {
namespace {

TEST(DiagnoseProbes, TheDisplayGtkWouldOpen) {
    using Kind = DisplayAnswer::Kind;
    struct Case {
        const char* name;
        const char* backend;
        const char* wayland;
        const char* x11;
        Kind kind;
        const char* display;
    };
    const std::vector<Case> cases = {
        {"Wayland first", nullptr, "wayland-0", ":0", Kind::Wayland, "wayland-0"},
        {"X11 alone", nullptr, nullptr, ":1", Kind::X11, ":1"},
        {"empty variables are unset", "", "", ":1", Kind::X11, ":1"},
        {"GDK_BACKEND=x11 on a Wayland desktop (Xwayland)", "x11", "wayland-0", ":0", Kind::X11, ":0"},
        {"GDK_BACKEND=wayland without Wayland", "wayland", nullptr, ":0", Kind::None, ""},
        {"a list, in its order", "x11,wayland", "wayland-0", nullptr, Kind::Wayland, "wayland-0"},
        {"a list ending in any", "broadway,*", nullptr, ":2", Kind::X11, ":2"},
        {"nothing at all", nullptr, nullptr, nullptr, Kind::None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = display_from_environment(c.backend, c.wayland, c.x11);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.name, c.display);
    }
}

TEST(DiagnoseProbes, AnEntryPassesTheLinkWithPercentU) {
    EXPECT_TRUE(exec_passes_url("/usr/bin/quorvane-shell %u"));
    EXPECT_TRUE(exec_passes_url("other --open %U"));
    EXPECT_FALSE(exec_passes_url("/usr/bin/quorvane-shell"));
    EXPECT_FALSE(exec_passes_url("/usr/bin/quorvane-shell %f"));
    EXPECT_FALSE(exec_passes_url("printf 100%%u"));
    EXPECT_FALSE(exec_passes_url("trailing %"));
}

namespace fs = std::filesystem;

// A folder of the test's own with files of given modes.
class InstallTools : public ::testing::Test {
protected:
    InstallTools() : m_root(fs::temp_directory_path() / ("quorvane-tools-" + std::to_string(::getpid()))) {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    ~InstallTools() override {
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_root);
    }
    std::string file(const std::string& name, fs::perms mode) {
        const auto path = m_root / name;
        std::ofstream(path).put('\n');
        fs::permissions(path, mode);
        return path.string();
    }
    fs::path m_root;
};

TEST_F(InstallTools, ADebianPackageNeedsTheUpdatersPrograms) {
    const auto exec = fs::perms::owner_read | fs::perms::owner_exec;
    const InstallerPrograms programs{.shell = file("sh", exec),
                                     .pkexec = (m_root / "no-pkexec").string(),
                                     .apt_get = file("apt-get", exec),
                                     .dpkg_deb = file("dpkg-deb", fs::perms::owner_read)};
    bool asked = false;
    const auto answer = install_tools_answer(PackageKind::Deb, programs, nullptr, [&] {
        asked = true;
        return std::optional<bool>(false);
    });
    std::vector<std::pair<std::string, bool>> tools;
    for (const auto& tool : answer.tools) tools.emplace_back(tool.path, tool.present);
    EXPECT_EQ(tools, (std::vector<std::pair<std::string, bool>>{{programs.shell, true},
                                                                 {programs.pkexec, false},
                                                                 {programs.apt_get, true},
                                                                 {programs.dpkg_deb, false}}));
    EXPECT_TRUE(asked);
    EXPECT_EQ(answer.from_package, false);
    EXPECT_EQ(answer.appimage, std::nullopt);
}

TEST_F(InstallTools, AnAppImageMustBeAFileInAFolderThatCanBeWritten) {
    const auto image = file("Quorvane.AppImage", fs::perms::owner_all);
    auto never = []() -> std::optional<bool> {
        ADD_FAILURE() << "an AppImage build asks no package";
        return std::nullopt;
    };
    auto answer = install_tools_answer(PackageKind::AppImage, {}, image.c_str(), never);
    EXPECT_EQ(answer.appimage, image);
    EXPECT_TRUE(answer.tools.empty());
    const bool root = ::geteuid() == 0;  // root writes anywhere
    fs::permissions(m_root, fs::perms::owner_read | fs::perms::owner_exec);
    answer = install_tools_answer(PackageKind::AppImage, {}, image.c_str(), never);
    EXPECT_EQ(answer.appimage_writable, root);
    fs::permissions(m_root, fs::perms::owner_all);
    EXPECT_TRUE(install_tools_answer(PackageKind::AppImage, {}, image.c_str(), never).appimage_writable);
    for (const char* not_an_image : {static_cast<const char*>(nullptr), "", "relative.AppImage", "/nonexistent/x"}) {
        SCOPED_TRACE(not_an_image ? not_an_image : "(unset)");
        EXPECT_EQ(install_tools_answer(PackageKind::AppImage, {}, not_an_image, never).appimage, std::nullopt);
    }
    EXPECT_EQ(install_tools_answer(PackageKind::AppImage, {}, m_root.c_str(), never).appimage, std::nullopt)
        << "a folder is no image";
}

}  // namespace
}  // namespace quorvane::platform::gtk
