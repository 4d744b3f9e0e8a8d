// The built-in pages as both backends answer them: which file a URI of each form of the asset
// origin names, and the one set of headers every answer carries.

#include "platform/builtin_pages.hpp"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform {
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
    };
    std::vector<std::string> m_global = {"'sha256-startup'"};
};

Context test_context() {
    Context context;
    context.csp.directives = {{"default-src", {"'none'"}}, {"script-src", {"'self'"}}};
    context.assets = std::make_shared<TestAssets>();
    return context;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers expected_headers(const char* script_src) {
    return {{"Content-Security-Policy", std::string("default-src 'none'; script-src ") + script_src},
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Cross-Origin-Resource-Policy", "same-origin"}};
}

TEST(BuiltInPages, EachFormOfTheOriginNamesTheSameFiles) {
    struct Case {
        const char* uri;
        AssetOriginForm form;
        std::optional<std::string> path;
    };
    const auto custom = AssetOriginForm::CustomScheme;
    const auto windows = AssetOriginForm::WindowsHost;
    const Case cases[] = {
        {"quorvane://localhost/", custom, "/index.html"},
        {"quorvane://localhost", custom, "/index.html"},
        {"quorvane://localhost/startup.js?x=1#y", custom, "/startup.js"},
        {"quorvane://localhost/a/../startup.js", custom, "/startup.js"},
        {"quorvane://other/index.html", custom, std::nullopt},
        {"quorvane://localhost:8080/", custom, std::nullopt},
        {"quorvane://user@localhost/", custom, std::nullopt},
        {"http://quorvane.localhost/", custom, std::nullopt},
        {"http://quorvane.localhost/", windows, "/index.html"},
        {"http://QUORVANE.localhost:80/startup.js", windows, "/startup.js"},
        {"http://quorvane.localhost:8080/", windows, std::nullopt},
        {"https://quorvane.localhost/", windows, std::nullopt},
        {"http://user:pw@quorvane.localhost/", windows, std::nullopt},
        {"quorvane://localhost/", windows, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto parsed = url::Url::parse(c.uri);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(built_in_page_path(*parsed, c.form), c.path);
    }
}

TEST(BuiltInPages, EveryAnswerCarriesTheSameHeaders) {
    const auto context = test_context();
    struct Case {
        const char* uri;
        AssetOriginForm form;
        unsigned status;
        const char* mime_type;
        const char* body;
        const char* script_src;
    } cases[] = {
        {"quorvane://localhost/", AssetOriginForm::CustomScheme, 200, "text/html", "<!doctype html>",
         "'self' 'sha256-startup' 'sha256-page'"},
        {"http://quorvane.localhost/startup.js", AssetOriginForm::WindowsHost, 200, "text/javascript",
         "'use strict';", "'self' 'sha256-startup'"},
        {"quorvane://localhost/missing.js", AssetOriginForm::CustomScheme, 404, "text/plain", "Not Found",
         "'self' 'sha256-startup'"},
        {"http://quorvane.localhost/index.html/", AssetOriginForm::WindowsHost, 404, "text/plain", "Not Found",
         "'self' 'sha256-startup'"},
        {"not a url", AssetOriginForm::CustomScheme, 404, "text/plain", "Not Found", "'self' 'sha256-startup'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto page = built_in_page_for(context, c.uri, c.form);
        EXPECT_EQ(page.status, c.status);
        EXPECT_EQ(page.reason, c.status == 200 ? "OK" : "Not Found");
        EXPECT_EQ(page.mime_type, c.mime_type);
        EXPECT_EQ(content_type_of(page), c.status == 200 ? c.mime_type : "text/plain; charset=utf-8");
        EXPECT_EQ(page.body, c.body);
        EXPECT_EQ(page.headers, expected_headers(c.script_src));
    }
    // What a backend refuses is told apart from a missing file by nothing.
    const auto refused = built_in_page_not_found(context);
    const auto missing = built_in_page(context, "/missing.js");
    EXPECT_EQ(refused.status, missing.status);
    EXPECT_EQ(refused.headers, missing.headers);
    EXPECT_EQ(refused.body, missing.body);
}

TEST(BuiltInPages, WithoutFilesEverythingIsMissingUnderThePolicy) {
    auto context = test_context();
    context.assets = nullptr;
    const auto page = built_in_page(context, "/index.html");
    EXPECT_EQ(page.status, 404u);
    EXPECT_EQ(page.headers, expected_headers("'self'"));
}

}  // namespace
}  // namespace quorvane::platform
