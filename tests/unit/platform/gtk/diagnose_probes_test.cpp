// The parts of the Linux diagnostics probes that read text: which display GTK would open, and
// whether a desktop entry's command passes the link on.

#include "platform/gtk/diagnose_probes.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane::platform::gtk
