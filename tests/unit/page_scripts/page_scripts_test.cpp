#include "rules/page_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "unit/page_scripts/expected_catalog.hpp"
#include "url/url.hpp"

namespace quorvane {
namespace {

using namespace std::string_view_literals;

#if defined(_WIN32)
#define QUORVANE_TEST_PLATFORM "windows"
#else
#define QUORVANE_TEST_PLATFORM "linux"
#endif

url::Url parsed(std::string_view text) {
    auto url = url::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return *url;
}

TEST(JsonStringLiteral, EscapesWhatJsonRequiresAndNothingElse) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty", ""sv, R"("")"sv},
        {"plain url", "https://quorvane.com/dashboard"sv, R"("https://quorvane.com/dashboard")"sv},
        {"double quote", "a\"b"sv, R"("a\"b")"sv},
        {"backslash", "a\\b"sv, R"("a\\b")"sv},
        {"backslash before quote", "\\\""sv, R"("\\\"")"sv},
        {"short escapes", "\b\f\n\r\t"sv, R"("\b\f\n\r\t")"sv},
        {"nul", "a\0b"sv, R"("a\u0000b")"sv},
        {"other controls", "\x01\x0b\x0e\x1f"sv, R"("\u0001\u000b\u000e\u001f")"sv},
        // Not control characters in JSON's sense, and legal in JavaScript strings: left alone.
        {"space and delete", " \x7f"sv, "\" \x7f\""sv},
        {"apostrophe, slash, angle brackets", "'/</script>"sv, R"("'/</script>")"sv},
        {"utf-8 text", "načíst 重试"sv, "\"načíst 重试\""sv},
        {"line and paragraph separators", "\u2028\u2029"sv, "\"\u2028\u2029\""sv},
        {"high byte not valid utf-8", "\xff"sv, "\"\xff\""sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.name});
        EXPECT_EQ(json_string_literal(c.text), c.expected);
    }
}

std::string expected_startup_script(std::string_view dashboard_literal) {
    std::string s;
    s += "if (window.top === window) {\n";
    s += "          Object.defineProperty(window, '__QUORVANE_STARTUP__', {\n";
    s += "            value: { dashboard: ";
    s += dashboard_literal;
    s += ", catalog: ";
    s += test::k_expected_catalog;
    s += ", minimumAndroidWebView: 0 },\n";
    s += "          });\n";
    s += "        }";
    return s;
}

TEST(StartupScript, IsTheFiveLineTextForTheDashboard) {
    struct Case {
        std::string_view dashboard;
        std::string_view literal;  // the serialised URL as the script must write it
    };
    const Case cases[] = {
        {"https://quorvane.com/dashboard", R"("https://quorvane.com/dashboard")"},
        // Serialised first: the host is lower-cased and the default port dropped.
        {"HTTPS://Quorvane.COM:443/dashboard", R"("https://quorvane.com/dashboard")"},
        {"https://example.test/dashboard?view=a#top", R"("https://example.test/dashboard?view=a#top")"},
        // A URL with an opaque path keeps double quotes and backslashes in its serialisation, so
        // the escaping shows through the whole script.
        {R"(x:say "hi" \ there)", R"("x:say \"hi\" \\ there")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.dashboard});
        EXPECT_EQ(startup_script(parsed(c.dashboard)), expected_startup_script(c.literal));
    }
}

TEST(InstalledMetadataScript, IsTheFiveLineTextForTheFlag) {
    struct Case {
        bool flag;
        std::string_view expected;
    };
    const Case cases[] = {
        {true,
         "if (window.top === window) {\n"
         "          Object.defineProperty(window, '__QUORVANE_MERIVO_NATIVE__', {\n"
         "            value: Object.freeze({ platform: '" QUORVANE_TEST_PLATFORM "', version: '1.3.3', oauth: true, "
         "push: false, desktopNotifications: true }),\n"
         "          });\n"
         "        }"},
        {false,
         "if (window.top === window) {\n"
         "          Object.defineProperty(window, '__QUORVANE_MERIVO_NATIVE__', {\n"
         "            value: Object.freeze({ platform: '" QUORVANE_TEST_PLATFORM "', version: '1.3.3', oauth: false, "
         "push: false, desktopNotifications: false }),\n"
         "          });\n"
         "        }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag ? "production" : "not production");
        EXPECT_EQ(installed_metadata_script(c.flag), c.expected);
    }
}

}  // namespace
}  // namespace quorvane
