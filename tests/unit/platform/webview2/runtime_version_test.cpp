#include <gtest/gtest.h>

#include "platform/windows/missing_runtime.hpp"

namespace quorvane::platform::windows {
namespace {

// The runtime the window needs is the first with DownloadStarting (92.0.902.49); the loader
// reports versions such as "131.0.2903.70", with a channel's name after a space for previews.
TEST(WebView2RuntimeVersion, FromTheFirstWithTheDownloadGate) {
    struct Case {
        const char* version;
        bool supported;
    };
    const Case cases[] = {
        {"92.0.902.49", true},   {"92.0.902.48", false}, {"91.0.864.71", false}, {"86.0.616.0", false},
        {"131.0.2903.70", true}, {"93.0.0.0", true},     {"120.0.2210.91 beta", true},
        {"", false},             {"92.0.902", false},    {"unknown", false},     {"92..902.49", false},
        {"99999999999.0.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime_version_is_supported(c.version), c.supported) << c.version;
}

}  // namespace
}  // namespace quorvane::platform::windows
