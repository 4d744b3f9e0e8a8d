#include "platform/application_parts.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace quorvane::platform {
namespace {

TEST(ApplicationParts, AWindowOpensItsPathAtTheAssetOrigin) {
    struct Case {
        const char* path;
        const char* uri;
    };
    for (const auto& c : {Case{"", "quorvane://localhost/"}, Case{"/", "quorvane://localhost/"},
                          Case{"index.html", "quorvane://localhost/index.html"},
                          Case{"/pages/a.html?x=1#top", "quorvane://localhost/pages/a.html?x=1#top"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(initial_asset_uri(c.path), c.uri);
    }
}

TEST(ApplicationParts, ALabelIsTakenUntilItsWindowIsGone) {
    WindowRegistry windows;
    EXPECT_FALSE(windows.check_new_label(""));
    EXPECT_TRUE(windows.check_new_label("main"));
    const auto labelled = [](std::string label) {
        WindowConfig config;
        config.label = std::move(label);
        return std::make_shared<fakes::FakeWindow>(std::move(config));
    };
    windows.add("main", labelled("main"));
    windows.add("other", labelled("other"));
    const auto taken = windows.check_new_label("main");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "a window labelled \"main\" already exists");
    EXPECT_FALSE(windows.remove("main"));
    EXPECT_TRUE(windows.check_new_label("main"));
    EXPECT_TRUE(windows.remove("other"));  // the last one
}

}  // namespace
}  // namespace quorvane::platform
