#include "platform/startup_colour.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quorvane {
namespace {

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QUORVANE_TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The `background` of the stylesheet's `:root` rule, when it is written as #rrggbb.
std::optional<platform::Rgb> root_background(const std::string& css) {
    const auto rule = css.find(":root");
    if (rule == std::string::npos) return std::nullopt;
    const auto open = css.find('{', rule);
    const auto close = css.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    const std::string body = css.substr(open + 1, close - open - 1);
    std::size_t at = 0;
    while ((at = body.find("background", at)) != std::string::npos) {
        const auto colon = body.find_first_not_of(" \t\n", at + 10);
        if (colon != std::string::npos && body[colon] == ':') {
            const auto hash = body.find_first_not_of(" \t\n", colon + 1);
            if (hash == std::string::npos || body[hash] != '#' || hash + 7 > body.size()) return std::nullopt;
            const auto end = body.find_first_of(" \t\n;", hash);
            if (end != hash + 7) return std::nullopt;
            unsigned value = 0;
            const char* first = body.data() + hash + 1;
            if (std::from_chars(first, first + 6, value, 16).ptr != first + 6) return std::nullopt;
            return platform::Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)};
        }
        at += 10;
    }
    return std::nullopt;
}

TEST(StartupColour, TheReaderFindsTheRootBackground) {
    struct Case {
        const char* css;
        std::optional<platform::Rgb> expected;
    };
    const Case cases[] = {
        {":root {\n  background: #0a0a0f;\n  color: #f0f0f6;\n}", platform::Rgb{0x0a, 0x0a, 0x0f}},
        {"body { background: #ffffff; }\n:root { color: #000; background:#12ab3C }", platform::Rgb{0x12, 0xab, 0x3c}},
        {":root { background-color: #010203; }", std::nullopt},  // not the property the native side reads
        {":root { background: #abc; }", std::nullopt},
        {":root { color: #fff; }\nmain { background: #101010; }", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        EXPECT_EQ(root_background(c.css), c.expected);
    }
}

// The native window and the web view are painted in this colour before the page is; were the
// stylesheet's to change alone, a frame of the old colour would show at every start.
TEST(StartupColour, IsTheStartupPageBackground) {
    const std::string css = read_source("startup/startup.css");
    ASSERT_FALSE(css.empty());
    const auto background = root_background(css);
    ASSERT_TRUE(background) << "no #rrggbb background in the :root rule of startup/startup.css";
    EXPECT_EQ(*background, platform::k_startup_background)
        << "startup.css has #" << std::hex << +background->red << ' ' << +background->green << ' '
        << +background->blue;
}

}  // namespace
}  // namespace quorvane
