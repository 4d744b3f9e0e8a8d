#include "platform/gtk/gl_renderer.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform::gtk {
namespace {

namespace fs = std::filesystem;

// A stand-in for /dev/dri holding the given entries.
class GlRendererTest : public ::testing::Test {
protected:
    GlRendererTest() : m_root(fs::temp_directory_path() / ("quorvane-dri-" + std::to_string(::getpid()))) {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    ~GlRendererTest() override { fs::remove_all(m_root); }

    fs::path dri(const std::vector<std::string>& entries, const std::string& name) {
        const auto dir = m_root / name;
        fs::create_directories(dir);
        for (const auto& entry : entries) std::ofstream(dir / entry).put('\n');
        return dir;
    }

    fs::path m_root;
};

TEST_F(GlRendererTest, SoftwareWithoutARenderNodeOrWhenMesaIsToldSo) {
    const auto gpu = dri({"card0", "renderD128"}, "gpu");
    const auto display_only = dri({"card0"}, "display-only");
    const auto empty = dri({}, "empty");
    const auto missing = m_root / "missing";
    struct Case {
        const char* name;
        const char* always_software;
        fs::path dri;
        GlRenderer expected;
    };
    const std::vector<Case> cases = {
        {"a render node", nullptr, gpu, GlRenderer::Hardware},
        {"a display device without a render node", nullptr, display_only, GlRenderer::Software},
        {"no device at all", nullptr, empty, GlRenderer::Software},
        {"no /dev/dri", nullptr, missing, GlRenderer::Software},
        {"LIBGL_ALWAYS_SOFTWARE=1", "1", gpu, GlRenderer::Software},
        {"LIBGL_ALWAYS_SOFTWARE=TRUE", "TRUE", gpu, GlRenderer::Software},
        {"LIBGL_ALWAYS_SOFTWARE=yes", "yes", gpu, GlRenderer::Software},
        {"LIBGL_ALWAYS_SOFTWARE=0", "0", gpu, GlRenderer::Hardware},
        {"LIBGL_ALWAYS_SOFTWARE=false", "false", gpu, GlRenderer::Hardware},
        {"LIBGL_ALWAYS_SOFTWARE empty", "", gpu, GlRenderer::Hardware},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gl_renderer(c.always_software, c.dri), c.expected);
    }
}

TEST_F(GlRendererTest, TheReasonsAreToldApartForTheDiagnosticsReport) {
    const auto gpu = dri({"card0", "renderD128"}, "gpu");
    EXPECT_EQ(render_node(gpu), gpu / "renderD128");
    EXPECT_EQ(render_node(dri({"card0"}, "display-only")), std::nullopt);
    EXPECT_EQ(render_node(m_root / "missing"), std::nullopt);
    EXPECT_TRUE(software_rendering_requested("Yes"));
    EXPECT_FALSE(software_rendering_requested("0"));
    EXPECT_FALSE(software_rendering_requested(nullptr));
}

}  // namespace
}  // namespace quorvane::platform::gtk
