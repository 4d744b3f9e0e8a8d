#include "desktop_updates/check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "desktop_updates/platform_keys.hpp"
#include "rules/main_window.hpp"
#include "unit/desktop_updates/fake_transport.hpp"

namespace quorvane::desktop_updates {
namespace {

using test_support::FakeTransport;
using test_support::ScriptedResponse;

support::Version v(const char* text) { return *support::Version::parse(text); }

std::string origin() { return dashboard_url_or_die().origin().serialize(); }
std::string artifact_url() { return origin() + "/downloads/native-updates/1.3.4/quorvane.deb"; }

std::string manifest(const char* version, const std::string& url = artifact_url()) {
    return std::string(R"({"version": ")") + version + R"(", "url": ")" + url + R"(", "signature": "c2ln"})";
}

CheckContext context(nlohmann::json settings = nlohmann::json::object()) {
    return CheckContext{
        .manifest_url = manifest_url(),
        .current = v("1.3.3"),
        .platform_keys = platform_keys(linux_target("deb")),
        .settings = std::move(settings),
        .user_agent = "quorvane-updater/1.3.3",
    };
}

TEST(Decision, ReleaseOrderAndDowngrades) {
    struct Case {
        const char* release;
        bool allow_downgrades;
        bool update;
    };
    const Case cases[] = {
        {"1.3.3", false, false}, {"1.3.3-rc.1", false, false}, {"1.3.3+2", false, true},
        {"1.3.4", false, true},  {"1.4.0", false, true},       {"1.3.2", false, false},
        {"1.3.2", true, true},   {"1.3.3", true, false},       {"1.3.3+2", true, true},
        {"1.3.3-rc.1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.release) + (c.allow_downgrades ? " with downgrades" : ""));
        EXPECT_EQ(is_update(v(c.release), v("1.3.3"), c.allow_downgrades), c.update);
    }
}

TEST(ManifestExchange, AsksTheManifestUrlWithItsHeadersAndTimeOut) {
    FakeTransport transport;
    transport.script.push_back({.status = 204});
    auto found = find_update(transport, context(), {});
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    ASSERT_EQ(transport.requests.size(), 1u);
    const auto& request = transport.requests[0];
    EXPECT_EQ(request.url, origin() + "/downloads/native-updates/latest.json");
    EXPECT_EQ(test_support::header(request, "Accept"), "application/json");
    EXPECT_EQ(test_support::header(request, "User-Agent"), "quorvane-updater/1.3.3");
    EXPECT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.timeout, std::chrono::seconds(10));
}

TEST(ManifestExchange, OffersANewerReleaseAsAnUpdateRecord) {
    FakeTransport transport;
    transport.script.push_back({.status = 200, .body = manifest("v1.3.4")});
    auto settings = nlohmann::json{{"pubkey", "a2V5"}, {"requireSignedVersion", true}};
    auto found = find_update(transport, context(settings), {});
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_TRUE(*found);
    const Update& update = **found;
    EXPECT_EQ(update.version, "1.3.4");
    EXPECT_EQ(update.download_url.href(), artifact_url());
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.manifest["version"], "v1.3.4");
    EXPECT_EQ(update.settings, settings);
}

TEST(ManifestExchange, StatusesBodiesAndLimits) {
    const std::string padded_to_limit = [] {
        auto body = manifest("1.3.4");
        body.resize(k_manifest_limit, ' ');  // JSON allows trailing white space
        return body;
    }();
    struct Case {
        const char* name;
        ScriptedResponse response;
        enum { Update, NoUpdate, Error } outcome;
    };
    const Case cases[] = {
        {"204", {.status = 204}, Case::NoUpdate},
        {"200 newer", {.status = 200, .body = manifest("1.3.4")}, Case::Update},
        {"203 newer", {.status = 203, .body = manifest("1.3.4")}, Case::Update},
        {"200 same version", {.status = 200, .body = manifest("1.3.3")}, Case::NoUpdate},
        {"200 older", {.status = 200, .body = manifest("1.3.2")}, Case::NoUpdate},
        {"200 not JSON", {.status = 200, .body = "<html>oops</html>"}, Case::Error},
        {"200 empty", {.status = 200}, Case::Error},
        {"200 invalid manifest", {.status = 200, .body = R"({"version": "1.3.4"})"}, Case::Error},
        {"302", {.status = 302, .body = manifest("1.3.4")}, Case::Error},
        {"304", {.status = 304}, Case::Error},
        {"404", {.status = 404}, Case::Error},
        {"500", {.status = 500, .body = manifest("1.3.4")}, Case::Error},
        {"exactly 1 MiB", {.status = 200, .body = padded_to_limit}, Case::Update},
        {"1 MiB and one byte", {.status = 200, .body = padded_to_limit + " "}, Case::Error},
        {"1 MiB and one byte, undeclared",
         {.status = 200, .body = padded_to_limit + " ", .declare_length = false}, Case::Error},
        {"declared above 1 MiB", {.status = 200, .body = manifest("1.3.4"), .content_length = k_manifest_limit + 1},
         Case::Error},
        {"send failure", {.send_error = http::Error{http::Error::Kind::Transfer, "TLS"}}, Case::Error},
        {"time-out during the body",
         {.status = 200, .body = manifest("1.3.4"), .error = http::Error{http::Error::Kind::Timeout, "slow"}},
         Case::Error},
        {"only another system's keys",
         {.status = 200,
          .body = R"({"version": "1.3.4", "url": ")" + artifact_url() +
                  R"(", "signature": "s", "platforms": {"windows-x86_64": {"url": ")" + artifact_url() +
                  R"(", "signature": "s"}}})"},
         Case::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        transport.script.push_back(c.response);
        auto found = find_update(transport, context(), {});
        switch (c.outcome) {
            case Case::Update:
                ASSERT_TRUE(found) << found.error().text;
                EXPECT_TRUE(*found);
                break;
            case Case::NoUpdate:
                ASSERT_TRUE(found) << found.error().text;
                EXPECT_FALSE(*found);
                break;
            case Case::Error:
                EXPECT_FALSE(found);
                break;
        }
        // Past the limit, reading stops at once.
        EXPECT_LE(transport.body_bytes_delivered, k_manifest_limit + 4096);
    }
}

TEST(ManifestExchange, DeclaredOversizeIsRefusedBeforeTheBody) {
    FakeTransport transport;
    transport.script.push_back({.status = 200, .body = manifest("1.3.4"), .content_length = k_manifest_limit + 1});
    EXPECT_FALSE(find_update(transport, context(), {}));
    EXPECT_EQ(transport.body_bytes_delivered, 0u);
}

TEST(ManifestExchange, DowngradesWhenAllowed) {
    FakeTransport transport;
    transport.script.push_back({.status = 200, .body = manifest("1.3.2")});
    auto found = find_update(transport, context({{"allowDowngrades", true}}), {});
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "1.3.2");
    // Anything but the JSON value true leaves downgrades off.
    transport.script.push_back({.status = 200, .body = manifest("1.3.2")});
    found = find_update(transport, context({{"allowDowngrades", "true"}}), {});
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
}

TEST(Check, AFoundUpdateIsStagedOnlyFromTheDownloadArea) {
    struct Case {
        std::string url;
        bool staged;
    };
    const Case cases[] = {
        {artifact_url(), true},
        {origin() + "/downloads/other/1.3.4/quorvane.deb", false},
        {"https://example.org/downloads/native-updates/1.3.4/quorvane.deb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FakeTransport transport;
        transport.script.push_back({.status = 200, .body = manifest("1.3.4", c.url)});
        std::vector<std::string> staged;
        auto result = check_with(transport, context(), [&](const Update& update, std::stop_token) -> CheckResult {
            staged.push_back(update.download_url.href());
            return true;
        }, {});
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.staged);
        EXPECT_EQ(staged.size(), c.staged ? 1u : 0u);
    }
}

TEST(Check, TheStagingStepDecidesTheResult) {
    for (bool fails : {false, true}) {
        FakeTransport transport;
        transport.script.push_back({.status = 200, .body = manifest("1.3.4")});
        auto result = check_with(transport, context(), [&](const Update&, std::stop_token) -> CheckResult {
            if (fails) return std::unexpected(CheckError{"Desktop update exceeds size limit"});
            return false;  // the store could not take it
        }, {});
        EXPECT_EQ(result.has_value(), !fails);
        if (result) {
            EXPECT_FALSE(*result);
        }
    }
    // No update: the staging step is never asked.
    FakeTransport transport;
    transport.script.push_back({.status = 204});
    bool asked = false;
    auto result = check_with(transport, context(), [&](const Update&, std::stop_token) -> CheckResult {
        asked = true;
        return true;
    }, {});
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace quorvane::desktop_updates
