// The access policy's page URL pattern: which calling page URLs count as the service.

#include <gtest/gtest.h>

#include <string>

#include "url/page_pattern.hpp"
#include "url/url.hpp"

namespace {

using quorvane::url::page_url_pattern;
using quorvane::url::Url;

TEST(PageUrlPattern, AdmitsTheServiceOriginOnly) {
    auto pattern = page_url_pattern("https://quorvane.com");
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
    const struct {
        const char* url;
        bool admitted;
    } cases[] = {
        {"https://quorvane.com", true},
        {"https://quorvane.com/", true},
        {"https://quorvane.com/app/dashboard", true},
        {"https://quorvane.com/a/b/c.html", true},
        {"https://quorvane.com/?tab=inbox", true},
        {"https://quorvane.com/#section", true},
        {"https://quorvane.com/app?x=1&y=%20#frag", true},
        {"https://quorvane.com:443/", true},  // the default port is the same origin
        {"https://QUORVANE.COM/App", true},   // hosts are case-insensitive, paths are not matched
        {"https://quorvane.com./", false},    // a trailing dot is another host name
        // Credentials do not change the origin, and the standard's pattern leaves the
        // username and password components as wildcards.
        {"https://user:secret@quorvane.com/", true},
        {"http://quorvane.com/", false},
        {"wss://quorvane.com/", false},
        {"https://app.quorvane.com/", false},
        {"https://www.quorvane.com/", false},
        {"https://quorvane.com:8443/", false},
        {"https://quorvane.com:80/", false},
        {"https://quorvane.com.evil.example/", false},
        {"https://evilquorvane.com/", false},
        {"https://quorvane.co/", false},
        {"quorvane://quorvane.com/", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto by_string = pattern->test(std::string(c.url));
        ASSERT_TRUE(by_string.has_value());
        EXPECT_EQ(*by_string, c.admitted);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(pattern->test(*url), c.admitted);
    }
}

TEST(PageUrlPattern, WidensOnlyMissingEmptyOrRootParts) {
    const struct {
        const char* origin;
        const char* pathname;
        const char* search;
        const char* hash;
    } cases[] = {
        {"https://quorvane.com", "*", "*", "*"},
        {"https://quorvane.com/", "*", "*", "*"},
        {"https://quorvane.com/?#", "*", "*", "*"},
        {"https://quorvane.com/app", "/app", "*", "*"},
        {"https://quorvane.com/app?x=1", "/app", "x=1", "*"},
        {"https://quorvane.com/#top", "*", "*", "top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto pattern = page_url_pattern(c.origin);
        ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
        EXPECT_EQ(pattern->protocol(), "https");
        EXPECT_EQ(pattern->hostname(), "quorvane.com");
        EXPECT_EQ(pattern->port(), "");
        EXPECT_EQ(pattern->pathname(), c.pathname);
        EXPECT_EQ(pattern->search(), c.search);
        EXPECT_EQ(pattern->hash(), c.hash);
    }
    // A path that is kept is matched exactly.
    auto app = page_url_pattern("https://quorvane.com/app");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->test(std::string("https://quorvane.com/app?q#f")), true);
    EXPECT_EQ(app->test(std::string("https://quorvane.com/other")), false);
}

TEST(PageUrlPattern, OtherOriginsAndBadText) {
    auto local = page_url_pattern("http://127.0.0.1:8080");
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->test(std::string("http://127.0.0.1:8080/x?y")), true);
    EXPECT_EQ(local->test(std::string("http://127.0.0.1/x")), false);

    for (const char* bad : {"quorvane.com", "", "https://exa mple.com", "https://quorvane.com:99999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(page_url_pattern(bad).has_value());
    }
}

}  // namespace
