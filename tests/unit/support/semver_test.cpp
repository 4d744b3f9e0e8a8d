#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(Version, ReleaseOrderBreaksPrecedenceTiesWithBuildMetadata) {
    // One chain, each below the next: SemVer precedence, then build metadata (none lowest,
    // numbers by value below words, a longer list above its prefix).
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0-rc.1+1",
                               "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+10.1",
                               "1.0.0+a", "1.0.0+b", "1.0.0+b.1", "1.3.2", "1.3.3-rc.1", "1.3.3",
                               "1.3.3+2", "1.3.4", "1.4.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto lower = *Version::parse(ascending[i]);
        auto upper = *Version::parse(ascending[i + 1]);
        EXPECT_EQ(release_order(lower, upper), std::strong_ordering::less);
        EXPECT_EQ(release_order(upper, lower), std::strong_ordering::greater);
        EXPECT_FALSE(identical(lower, upper));
    }
    // Numeric build identifiers compare by value; text still tells them apart.
    auto padded = *Version::parse("1.0.0+007");
    auto plain = *Version::parse("1.0.0+7");
    EXPECT_EQ(release_order(padded, plain), std::strong_ordering::equal);
    EXPECT_FALSE(identical(padded, plain));
    EXPECT_TRUE(identical(*Version::parse("1.3.3+2"), *Version::parse("1.3.3+2")));
}

}  // namespace
}  // namespace quorvane::support
