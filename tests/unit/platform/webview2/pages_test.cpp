#include "platform/windows/pages.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform::windows {
namespace {

class TestAssets final : public Assets {
public:
    std::optional<Asset> get(std::string_view key) const override {
        auto found = m_assets.find(std::string(key));
        if (found == m_assets.end()) return std::nullopt;
        return found->second;
    }
    std::span<const std::string> global_csp_hashes() const override { return m_global; }

private:
    std::map<std::string, Asset> m_assets = {
        {"/index.html", {"text/html", "<!doctype html>", {"'sha256-page'"}}},
        {"/startup.js", {"text/javascript", "'use strict';", {}}},
        {"/quorvane.svg", {"image/svg+xml", "<svg/>", {}}},
    };
    std::vector<std::string> m_global = {"'sha256-startup'"};
};

Context test_context() {
    Context context;
    context.csp.directives = {{"default-src", {"'none'"}},
                              {"script-src", {"'self'"}},
                              {"connect-src", {"https://service.test"}}};
    context.assets = std::make_shared<TestAssets>();
    return context;
}

// The header lines as name -> values, each line "Name: value".
std::multimap<std::string, std::string> headers_of(const AssetResponse& response) {
    std::multimap<std::string, std::string> headers;
    std::string_view rest = response.headers;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const auto line = rest.substr(0, end);
        const auto colon = line.find(": ");
        EXPECT_NE(colon, std::string_view::npos) << line;
        headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return headers;
}

TEST(WindowsPages, FilterCoversTheWholeAssetOrigin) {
    EXPECT_EQ(asset_origin_filter(), "http://quorvane.localhost/*");
}

TEST(WindowsPages, ServesBuiltInFilesWithTypeAndPolicy) {
    const auto context = test_context();
    struct Case {
        const char* uri;
        const char* body;
        const char* type;
        const char* script_src;
    } cases[] = {
        {"http://quorvane.localhost/", "<!doctype html>", "text/html",
         "script-src 'self' 'sha256-startup' 'sha256-page'"},
        {"http://quorvane.localhost", "<!doctype html>", "text/html",
         "script-src 'self' 'sha256-startup' 'sha256-page'"},
        {"http://quorvane.localhost/index.html?x=1#unavailable", "<!doctype html>", "text/html",
         "script-src 'self' 'sha256-startup' 'sha256-page'"},
        {"http://QUORVANE.localhost:80/startup.js", "'use strict';", "text/javascript",
         "script-src 'self' 'sha256-startup'"},
        {"http://quorvane.localhost/quorvane.svg", "<svg/>", "image/svg+xml", "script-src 'self' 'sha256-startup'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto response = asset_response(context, c.uri);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.reason, "OK");
        EXPECT_EQ(response.body, c.body);
        const auto headers = headers_of(response);
        ASSERT_EQ(headers.count("Content-Type"), 1u);
        EXPECT_EQ(headers.find("Content-Type")->second, c.type);
        ASSERT_EQ(headers.count("Content-Security-Policy"), 1u);
        EXPECT_EQ(headers.find("Content-Security-Policy")->second,
                  std::string("default-src 'none'; ") + c.script_src + "; connect-src https://service.test");
        EXPECT_EQ(headers.find("X-Content-Type-Options")->second, "nosniff");
        EXPECT_EQ(headers.find("Cache-Control")->second, "no-store");
    }
}

TEST(WindowsPages, AnythingElseIsNotFoundUnderThePolicy) {
    const auto context = test_context();
    for (const char* uri : {"http://quorvane.localhost/missing.js", "http://quorvane.localhost:8080/",
                            "https://quorvane.localhost/", "http://user@quorvane.localhost/",
                            "http://other.localhost/", "http://quorvane.localhost/%69ndex.html",
                            "http://quorvane.localhost/index.html/", "not a url"}) {
        SCOPED_TRACE(uri);
        const auto response = asset_response(context, uri);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.reason, "Not Found");
        const auto headers = headers_of(response);
        EXPECT_EQ(headers.find("Content-Security-Policy")->second,
                  "default-src 'none'; script-src 'self' 'sha256-startup'; connect-src https://service.test");
        EXPECT_EQ(headers.find("Content-Type")->second, "text/plain; charset=utf-8");
    }
}

TEST(WindowsPages, OnlyTheShellsOwnPagesAreAnswered) {
    const std::optional<url::Url> startup = *url::Url::parse("http://quorvane.localhost/");
    const std::optional<url::Url> dashboard = *url::Url::parse("https://quorvane.com/dashboard");
    const std::optional<url::Url> none;
    using enum AssetRequestKind;
    struct Case {
        const char* what;
        const char* uri;
        AssetRequestKind kind;
        const char* target;
        const std::optional<url::Url>& committed;
        bool admitted;
    } cases[] = {
        {"the window's own way to the startup page", "http://quorvane.localhost/", Document,
         "http://quorvane.localhost/", dashboard, true},
        {"the same with its fragment", "http://quorvane.localhost/", Document,
         "http://quorvane.localhost/#unavailable", none, true},
        {"the startup page's own files", "http://quorvane.localhost/startup.js", Subresource,
         "http://quorvane.localhost/", startup, true},
        {"its files before it is committed", "http://quorvane.localhost/quorvane.svg", Subresource,
         "http://quorvane.localhost/", dashboard, true},
        {"a frame's image in the dashboard", "http://quorvane.localhost/quorvane.svg", Subresource,
         "https://quorvane.com/dashboard", dashboard, false},
        {"a frame's fetch, nothing committed", "http://quorvane.localhost/index.html", Subresource,
         "https://quorvane.com/dashboard", none, false},
        {"a frame of the dashboard showing a built-in page", "http://quorvane.localhost/", Document,
         "https://quorvane.com/dashboard", dashboard, false},
        {"a frame showing another built-in file", "http://quorvane.localhost/startup.js", Document,
         "http://quorvane.localhost/", startup, false},
        {"nothing started yet", "http://quorvane.localhost/", Document, "", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(asset_request_admitted(c.uri, c.kind, c.target, c.committed), c.admitted);
    }
    // Refused, the answer says no more than a file that is not built in, and no file's answer
    // may be read by a document of another origin.
    const auto context = test_context();
    const auto refused = asset_refusal(context);
    const auto missing = asset_response(context, "http://quorvane.localhost/missing.js");
    EXPECT_EQ(refused.status, missing.status);
    EXPECT_EQ(refused.headers, missing.headers);
    EXPECT_EQ(refused.body, missing.body);
    for (const char* uri : {"http://quorvane.localhost/", "http://quorvane.localhost/missing.js"}) {
        SCOPED_TRACE(uri);
        const auto headers = headers_of(asset_response(context, uri));
        ASSERT_EQ(headers.count("Cross-Origin-Resource-Policy"), 1u);
        EXPECT_EQ(headers.find("Cross-Origin-Resource-Policy")->second, "same-origin");
    }
}

}  // namespace
}  // namespace quorvane::platform::windows
