// URL Pattern behaviour the conformance data does not pin down: where ICU's regular
// expressions differ from ECMAScript's and we must keep ECMAScript's meaning, what is rejected
// or reported unsupported, and the C++ API (errors, groups, shared compiled patterns).

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "url/pattern.hpp"
#include "url/pattern_component.hpp"
#include "url/url.hpp"

namespace {

using quorvane::url::PatternErrorKind;
using quorvane::url::Url;
using quorvane::url::UrlPattern;
using quorvane::url::UrlPatternInit;
using quorvane::url::UrlPatternOptions;
namespace internal = quorvane::url::pattern_internal;

// One regexp group compiled as a component whose fixed text is taken as it is, so raw
// characters (newlines, non-ASCII) reach the regular expression.
std::expected<internal::Component, quorvane::url::PatternError> compile_group(
    const std::string& regexp) {
    const internal::EncodingCallback identity = [](std::string_view v) {
        return std::expected<std::string, quorvane::url::PatternError>(std::string(v));
    };
    return internal::Component::compile("(" + regexp + ")", identity, internal::default_options());
}

struct MatchCase {
    const char* regexp;
    const char* input;
    bool matches;
};

TEST(UrlPatternRegexp, KeepsEcmaScriptMeaning) {
    const MatchCase cases[] = {
        // \d, \w and \s are ASCII (plus JavaScript's white space), not Unicode classes.
        {"\\d+", "123", true},
        {"\\d+", "\u0661\u0662", false},
        {"\\w+", "abc_9", true},
        {"\\w+", "\u00e9", false},
        {"\\s", "\u00a0", true},
        {"\\s", "\ufeff", true},
        {"\\S", "\u0085", true},
        // "." stops only at JavaScript's line terminators.
        {".", "\n", false},
        {".", "\u2028", false},
        {".", "\u0085", true},
        {"(?s:.)", "\n", true},
        // \b looks at ASCII word characters only.
        {".\\bfoo", "\u00e9foo", true},
        {"a\\Bb", "ab", true},
        // "$" is the very end, not before a final newline.
        {"a$", "a\n", false},
        {"a$\\n", "a\n", false},
        {"(?m:a$)\\n", "a\n", true},
        // Unicode sets: nesting, subtraction, intersection, properties.
        {"[[a-z]--[aeiou]]+", "xyz", true},
        {"[[a-z]--[aeiou]]+", "axe", false},
        {"[\\p{L}&&\\p{Lu}]", "A", true},
        {"[\\p{L}&&\\p{Lu}]", "a", false},
        {"[^\\d]", "5", false},
        {"[]", "a", false},
        {"[^]", "\n", true},
        {"\\p{sc=Greek}+", "\u03b1\u03b2", true},
        // Escapes.
        {"\\u{1F600}", "\U0001F600", true},
        {"\\uD83D\\uDE00", "\U0001F600", true},
        {"\\x41\\cJ", "A\n", true},
        {"[\\-\\&]+", "-&", true},
        // Named groups and backreferences, lookahead, modifiers, quantifiers.
        {"(?<x>a)\\k<x>", "aa", true},
        {"(?<x>a)\\k<x>", "ab", false},
        {"(?<x>a)\\1", "aa", false},  // \1 is the part's own group, which spans the whole text
        {"a(?=b)b", "ab", true},
        {"(?i:abc)", "ABC", true},
        {"(?i:a)(?-i:b)", "AB", false},
        {"a{2,3}", "aaa", true},
        {"a{2}", "aaa", false},
        {"(?:ab)+?c", "ababc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.regexp) + " on \"" + c.input + "\"");
        auto component = compile_group(c.regexp);
        ASSERT_TRUE(component.has_value()) << component.error().message;
        EXPECT_EQ(component->matches(c.input), c.matches) << component->regexp_source();
    }
}

TEST(UrlPatternRegexp, NulInInputCountsAsText) {
    auto component = compile_group("\\x41\\cJ\\0");
    ASSERT_TRUE(component.has_value());
    EXPECT_TRUE(component->matches(std::string_view("A\n\0", 3)));
}

TEST(UrlPatternComponent, LiteralAndWildcardComponentsMatchAsTheirExpressions) {
    const internal::EncodingCallback identity = [](std::string_view v) {
        return std::expected<std::string, quorvane::url::PatternError>(std::string(v));
    };
    internal::PatternOptions ignore_case = internal::default_options();
    ignore_case.ignore_case = true;
    const struct {
        const char* pattern;
        bool ignore_case;
        const char* input;
        bool matches;
    } cases[] = {
        {"*", false, "anything/at?all", true},
        {"*", false, "", true},
        {"*", false, "a\nb", false},          // "*" is ".*", which stops at line terminators
        {"*", false, "a\xE2\x80\xA8" "b", false},
        {"*", false, "a\xC2\x85" "b", true},      // U+0085 is no line terminator in ECMAScript
        {"", false, "", true},
        {"", false, "x", false},
        {"abc", false, "abc", true},
        {"abc", false, "abcd", false},
        {"abc", false, "ABC", false},
        {"abc", true, "ABC", true},
        {"a{b}c", false, "abc", true},
        {"a{b}?c", false, "ac", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.input + "\"");
        auto component = internal::Component::compile(
            c.pattern, identity, c.ignore_case ? ignore_case : internal::default_options());
        ASSERT_TRUE(component.has_value()) << component.error().message;
        EXPECT_EQ(component->matches(c.input), c.matches);
        const auto groups = component->exec(c.input);
        EXPECT_EQ(groups.has_value(), c.matches);
        if (groups && std::string_view(c.pattern) == "*") {
            ASSERT_EQ(groups->size(), 1u);
            EXPECT_EQ(groups->front().first, "0");
            EXPECT_EQ(groups->front().second, std::optional<std::string>(c.input));
        }
    }
}

TEST(UrlPatternRegexp, RejectsWhatEcmaScriptRejects) {
    const struct {
        const char* regexp;
        PatternErrorKind kind;
    } cases[] = {
        {"\\H", PatternErrorKind::invalid},          // no such escape
        {"\\m", PatternErrorKind::invalid},
        {"\\-", PatternErrorKind::invalid},          // only inside a class
        {"a{", PatternErrorKind::invalid},           // a lone brace
        {"{1}", PatternErrorKind::invalid},
        {"a]", PatternErrorKind::invalid},
        {"a**", PatternErrorKind::invalid},          // nothing to repeat
        {"(?=a)*", PatternErrorKind::invalid},       // lookaheads take no quantifier
        {"[(]", PatternErrorKind::invalid},          // must be escaped in a Unicode-sets class
        {"[a-]", PatternErrorKind::invalid},
        {"[z-a]", PatternErrorKind::invalid},
        {"[a&&&b]", PatternErrorKind::invalid},
        {"[a-z&&b]", PatternErrorKind::invalid},     // ranges are not set operands
        {"[ab--c]", PatternErrorKind::invalid},      // union mixed with an operator
        {"[a!!b]", PatternErrorKind::invalid},       // reserved double punctuator
        {"(?<a>x)(?<a>y)", PatternErrorKind::invalid},
        {"\\k<nope>", PatternErrorKind::invalid},
        {"(?<a>x)\\3", PatternErrorKind::invalid},   // no group 3
        {"(?x:a)", PatternErrorKind::invalid},
        {"(?ii:a)", PatternErrorKind::invalid},
        {"(?R)", PatternErrorKind::invalid},
        {"\\p{Foo=Bar}", PatternErrorKind::invalid},
        {"\\P{RGI_Emoji}", PatternErrorKind::invalid},
        {"\\u{110000}", PatternErrorKind::invalid},
        {"\\c1", PatternErrorKind::invalid},
        {"\\01", PatternErrorKind::invalid},
        {"\\p{RGI_Emoji}", PatternErrorKind::unsupported},
        {"[\\q{abc|d}]", PatternErrorKind::unsupported},
        {"(?<=a+)b", PatternErrorKind::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.regexp);
        auto component = compile_group(c.regexp);
        ASSERT_FALSE(component.has_value()) << component->regexp_source();
        EXPECT_EQ(component.error().kind, c.kind) << component.error().message;
    }
}

TEST(UrlPatternRegexp, GroupsOfRegexpPartsKeepTheirNumbers) {
    // A named group inside one part must not shift the groups of the parts after it.
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/:a((?<x>[a-z]+))/:b(\\d+)"});
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
    auto result = pattern->exec(UrlPatternInit{.pathname = "/abc/42"});
    ASSERT_TRUE(result.has_value() && result->has_value());
    const auto& groups = (*result)->pathname.groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::pair<std::string, std::optional<std::string>>{"a", "abc"}));
    EXPECT_EQ(groups[1], (std::pair<std::string, std::optional<std::string>>{"b", "42"}));
    EXPECT_TRUE(pattern->has_regexp_groups());
}

TEST(UrlPattern, RepeatedPartWithANamedGroupIsADuplicateName) {
    // "+" writes the part's expression twice, so its named group would be defined twice.
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/:a((?<x>b))+"});
    EXPECT_FALSE(pattern.has_value());
}

TEST(UrlPattern, ConstructionErrors) {
    const struct {
        const char* pattern;
        std::optional<const char*> base;
    } cases[] = {
        {"/relative", std::nullopt},           // needs a base URL
        {"/relative", "not a url"},
        {"https://example.com/:id/:id", std::nullopt},
        {"https://example.com/(", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://example.com:99999/", std::nullopt},
        {"https://example.com/{a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = c.base ? UrlPattern::create(c.pattern, std::string_view(*c.base))
                              : UrlPattern::create(c.pattern);
        EXPECT_FALSE(pattern.has_value());
        if (!pattern) {
            EXPECT_FALSE(pattern.error().message.empty());
            EXPECT_EQ(pattern.error().kind, PatternErrorKind::invalid);
        }
    }
}

TEST(UrlPattern, MatchingErrorsAndNonMatchesAreApart) {
    auto pattern = UrlPattern::create("https://example.com/*");
    ASSERT_TRUE(pattern.has_value());
    // An init with a base URL argument is a misuse: an error, not "no match".
    EXPECT_FALSE(pattern->test(UrlPatternInit{.pathname = "/"}, "https://example.com").has_value());
    // Input that is no URL, or a component that cannot be canonicalised, is simply no match.
    EXPECT_EQ(pattern->test(std::string("not a url")), false);
    EXPECT_EQ(pattern->test(UrlPatternInit{.protocol = "https", .hostname = "example.com",
                                           .port = "port"}),
              false);
    EXPECT_EQ(pattern->test(std::string("/a"), "also not a url"), false);
    EXPECT_EQ(pattern->test(std::string("/a"), "https://example.com"), true);
}

TEST(UrlPattern, IgnoreCaseCoversPathSearchAndHashOnly) {
    auto pattern = UrlPattern::create("https://example.com/Path?Q#H", std::nullopt,
                                      UrlPatternOptions{.ignore_case = true});
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->test(std::string("https://example.com/pATH?q#h")), true);
    auto sensitive = UrlPattern::create("https://example.com/Path");
    ASSERT_TRUE(sensitive.has_value());
    EXPECT_EQ(sensitive->test(std::string("https://example.com/path")), false);
    // The protocol is not affected by ignore_case (and URLs lowercase it anyway).
    auto protocol = UrlPattern::create(UrlPatternInit{.protocol = "(HTTPS)"},
                                       UrlPatternOptions{.ignore_case = true});
    ASSERT_TRUE(protocol.has_value());
    EXPECT_EQ(protocol->test(std::string("https://example.com/")), false);
}

TEST(UrlPattern, ParsedUrlOverloadAgreesWithStringInput) {
    auto pattern = UrlPattern::create("http{s}?://{*.}?example.com/:section/*");
    ASSERT_TRUE(pattern.has_value());
    const char* inputs[] = {
        "https://example.com/a/b",     "http://www.example.com/docs/x/y",
        "https://example.com/a",       "ftp://example.com/a/b",
        "https://example.org/a/b",     "https://deep.sub.example.com/a/",
        "https://example.com:8080/a/b", "https://user@example.com/a/b?q#f",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value());
        const auto by_string = pattern->test(std::string(input));
        ASSERT_TRUE(by_string.has_value());
        EXPECT_EQ(pattern->test(*url), *by_string);
    }
}

TEST(UrlPattern, CopiesShareOneCompiledPatternAcrossThreads) {
    auto built = UrlPattern::create("https://example.com/items/:id(\\d+)");
    ASSERT_TRUE(built.has_value());
    const UrlPattern original = *built;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([copy = original, t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                const std::string id = std::to_string(t * 1000 + i);
                auto result = copy.exec(std::string("https://example.com/items/") + id);
                if (!result || !result->has_value() ||
                    (*result)->pathname.groups.at(0).second != id) {
                    ++wrong;
                }
                if (copy.test(std::string("https://example.com/items/x")).value_or(true)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(UrlPattern, InvalidUtf8IsReadAsReplacementCharacters) {
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/caf\xff"});
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->pathname(), "/caf%EF%BF%BD");
    EXPECT_EQ(pattern->test(UrlPatternInit{.pathname = "/caf\xef\xbf\xbd"}), true);
}

}  // namespace
