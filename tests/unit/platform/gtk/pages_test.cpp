/*
 * Checks how asset_reply turns a page URI into a complete reply of status, type, body and headers,
 * with the protective headers on a 404 as well as on a page. Each test builds its context with
 * test_context, whose TestAssets holds one page with its own script hash, one script without and
 * one global hash, so the assembled policy shows where a hash came from. policy_of picks that
 * policy out of a reply and checks that it is there exactly once.
 */
#include "platform/gtk/pages.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform::gtk {
namespace {

class TestAssets final : public Assets {
public:
    std::optional<Asset> get(std::string_view key) const override {
        auto found = m_assets.find(std::string(key));
        if (found == m_assets.end()) return std::nullopt;
        return found->second;
    }
    // The span points into m_global, so it is valid only while this object lives; the context's
    // shared_ptr keeps it alive.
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
    // The order of the directives matters, since the tests compare the whole policy text.
    context.csp.directives = {{"default-src", {"'none'"}},
                              {"script-src", {"'self'"}},
                              {"connect-src", {"https://service.test"}}};
    context.assets = std::make_shared<TestAssets>();
    return context;
}

std::string policy_of(const AssetReply& reply) {
    std::string value;
    int found = 0;
    for (const auto& [name, v] : reply.headers)
        if (name == "Content-Security-Policy") {
            value = v;
            ++found;
        }
    // Browsers enforce every policy header they get, so a second one could tighten the page's
    // policy unnoticed. With no such header the returned string is empty.
    EXPECT_EQ(found, 1);
    return value;
}

TEST(GtkPages, ServeBuiltInPagesAtTheAssetOrigin) {
    const auto context = test_context();
    struct Case {
        const char* uri;
        unsigned status;
        const char* mime;
        const char* body;
    };
    // An empty path and / both mean /index.html, and query and fragment are dropped. Otherwise the
    // match is literal: %69 is an encoded i, yet it is not decoded and gives 404. The host must be
    // localhost with no port or user.
    const std::vector<Case> cases = {
        {"quorvane://localhost/", 200, "text/html", "<!doctype html>"},
        {"quorvane://localhost", 200, "text/html", "<!doctype html>"},
        {"quorvane://localhost/index.html", 200, "text/html", "<!doctype html>"},
        {"quorvane://localhost/index.html?x=1#y", 200, "text/html", "<!doctype html>"},
        {"quorvane://localhost/startup.js", 200, "text/javascript", "'use strict';"},
        {"quorvane://localhost/missing.js", 404, "text/plain", "Not Found"},
        {"quorvane://localhost/index.html/", 404, "text/plain", "Not Found"},
        {"quorvane://localhost/%69ndex.html", 404, "text/plain", "Not Found"},
        {"quorvane://other/index.html", 404, "text/plain", "Not Found"},
        {"quorvane://localhost:8080/index.html", 404, "text/plain", "Not Found"},
        {"quorvane://user@localhost/index.html", 404, "text/plain", "Not Found"},
        {"https://localhost/index.html", 404, "text/plain", "Not Found"},
        {"", 404, "text/plain", "Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto reply = asset_reply(context, c.uri);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.mime_type, c.mime);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(GtkPages, CarryThePolicyWithTheRecordedHashesInScriptSrc) {
    const auto context = test_context();
    // The hashes are appended to the script-src that is already there: first the global one, then
    // the page's own. The script and the missing page have none of their own.
    EXPECT_EQ(policy_of(asset_reply(context, "quorvane://localhost/")),
              "default-src 'none'; script-src 'self' 'sha256-startup' 'sha256-page'; "
              "connect-src https://service.test");
    EXPECT_EQ(policy_of(asset_reply(context, "quorvane://localhost/startup.js")),
              "default-src 'none'; script-src 'self' 'sha256-startup'; connect-src https://service.test");
    EXPECT_EQ(policy_of(asset_reply(context, "quorvane://localhost/missing")),
              "default-src 'none'; script-src 'self' 'sha256-startup'; connect-src https://service.test");
}

TEST(GtkPages, CarryTheirTypeAndNoSniffingNoCachingAndNoOtherOrigin) {
    const auto context = test_context();
    struct Case {
        const char* uri;
        const char* type;  // the header's, which "nosniff" makes WebKit read
    } cases[] = {
        {"quorvane://localhost/", "text/html"},
        {"quorvane://localhost/startup.js", "text/javascript"},
        {"quorvane://localhost/missing", "text/plain; charset=utf-8"},
        {"quorvane://other/", "text/plain; charset=utf-8"},
    };
    for (const auto& [uri, type] : cases) {
        SCOPED_TRACE(uri);
        // A multimap keeps repeated headers, so the count below can catch a duplicate that a map
        // would hide.
        std::multimap<std::string, std::string> headers;
        for (const auto& [name, value] : asset_reply(context, uri).headers) headers.emplace(name, value);
        for (const auto& [name, value] : {std::pair{"Content-Type", type},
                                          std::pair{"X-Content-Type-Options", "nosniff"},
                                          std::pair{"Cache-Control", "no-store"},
                                          std::pair{"Cross-Origin-Resource-Policy", "same-origin"}}) {
            ASSERT_EQ(headers.count(name), 1u) << name;
            EXPECT_EQ(headers.find(name)->second, value);
        }
    }
}

TEST(GtkPages, WithoutAssetsEverythingIsMissing) {
    auto context = test_context();
    // The global hashes come from the assets too, so without them script-src keeps only 'self'.
    context.assets = nullptr;
    const auto reply = asset_reply(context, "quorvane://localhost/");
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(policy_of(reply), "default-src 'none'; script-src 'self'; connect-src https://service.test");
}

}  // namespace
}  // namespace quorvane::platform::gtk
