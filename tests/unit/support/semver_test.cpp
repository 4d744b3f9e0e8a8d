#include "support/semver.hpp"

#include <gtest/gtest.h>

namespace quorvane::support {
namespace {

TEST(Version, ParsesAndPrints) {
    for (const char* text : {"1.3.3", "0.0.0", "10.20.30", "1.0.0-alpha.1", "1.0.0-rc.1+build.5",
                             "1.0.0+20130313144700", "1.0.0-x-y-z.--"}) {
        SCOPED_TRACE(text);
        auto v = Version::parse(text);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->to_string(), text);
    }
    auto v = Version::parse("1.3.3");
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 3u);
    EXPECT_EQ(v->patch, 3u);
}

TEST(Version, RefusesMalformedText) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03",
                             "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3",
                             "1.2.3 ", "1.-2.3", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Version::parse(text));
    }
}

TEST(Version, OrdersByPrecedence) {
    // Each is below the next, as in the SemVer precedence example plus core-number cases.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                               "1.0.1", "1.2.0", "1.3.3", "1.3.4", "1.10.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_LT(*Version::parse(ascending[i]), *Version::parse(ascending[i + 1]));
    }
    EXPECT_EQ(*Version::parse("1.3.3+a"), *Version::parse("1.3.3+b"));
}

}  // namespace
}  // namespace quorvane::support
