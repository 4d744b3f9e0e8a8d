#include "desktop_updates/artifact.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rules/main_window.hpp"

namespace quorvane::desktop_updates {
namespace {

TEST(AllowsArtifact, OnlyPlainFilesBelowTheDownloadArea) {
    const auto origin = dashboard_url_or_die().origin().serialize();
    const auto host = std::string(dashboard_url_or_die().hostname());
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {origin + "/downloads/native-updates/1.3.4/setup.exe", true},
        {origin + "/downloads/native-updates/quorvane.deb", true},
        {origin + "/downloads/native-updates/a/b/c/quorvane.AppImage", true},
        {"HTTPS://" + host + ":443/downloads/native-updates/1.3.4/setup.exe", true},  // normalised
        {origin + "/downloads/native-updates/x/../1.3.4/setup.exe", true},             // dot segments go
        {origin + "/downloads/native-updates/", false},
        {origin + "/downloads/native-updates", false},
        {origin + "/downloads/other/1.3.4/setup.exe", false},
        {origin + "/downloads/native-updates/../other/setup.exe", false},
        {origin + "/downloads/native-updates/1.3.4/set up.exe", false},   // becomes %20
        {origin + "/downloads/native-updates/1.3.4/setup%2Eexe", false},
        {origin + "/downloads/native-updates/1.3.4/%C3%A9.exe", false},
        {origin + "/downloads/native-updates/1.3.4/\xC3\xA9.exe", false},  // encoded by the parser
        {origin + "/downloads/native-updates/1.3.4/setup.exe?", false},
        {origin + "/downloads/native-updates/1.3.4/setup.exe?v=1", false},
        {origin + "/downloads/native-updates/1.3.4/setup.exe#", false},
        {origin + "/downloads/native-updates/1.3.4/setup.exe#x", false},
        {"http://" + host + "/downloads/native-updates/1.3.4/setup.exe", false},
        {"https://sub." + host + "/downloads/native-updates/1.3.4/setup.exe", false},
        {"https://" + host + ":8443/downloads/native-updates/1.3.4/setup.exe", false},
        {"https://user@" + host + "/downloads/native-updates/1.3.4/setup.exe", false},
        {"https://user:pw@" + host + "/downloads/native-updates/1.3.4/setup.exe", false},
        {"https://example.org/downloads/native-updates/1.3.4/setup.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = url::Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(allows_artifact(*url), c.allowed);
    }
}

}  // namespace
}  // namespace quorvane::desktop_updates
