#include "platform/gtk/languages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane::platform::gtk {
namespace {

TEST(PreferredLanguages, FollowsTheLocaleEnvironment) {
    struct Case {
        std::string name;
        LocaleEnvironment environment;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, {}},
        {"LANG alone, codeset dropped", {.lang = "pt_BR.UTF-8"}, {"pt-BR"}},
        {"language without territory", {.lang = "cs"}, {"cs"}},
        {"modifier dropped", {.lang = "sr@latin"}, {"sr"}},
        {"territory, codeset and modifier", {.lang = "sr_RS.UTF-8@latin"}, {"sr-RS"}},
        {"modifier before codeset is still dropped", {.lang = "ca_ES@valencia"}, {"ca-ES"}},
        {"C adds nothing", {.lang = "C"}, {}},
        {"C with a codeset adds nothing", {.lang = "C.UTF-8"}, {}},
        {"POSIX adds nothing", {.lang = "POSIX"}, {}},
        {"LANGUAGE list in order, then the messages locale",
         {.language = "en_GB:cs", .lang = "de_DE.UTF-8"},
         {"en-GB", "cs", "de-DE"}},
        {"duplicates removed, first place kept",
         {.language = "en_GB:cs:en_GB", .lang = "cs_CZ.UTF-8"},
         {"en-GB", "cs", "cs-CZ"}},
        {"same tag from LANGUAGE and LANG", {.language = "pt_BR", .lang = "pt_BR.UTF-8"}, {"pt-BR"}},
        {"empty and C entries of LANGUAGE skipped", {.language = ":C:fr::", .lang = "C"}, {"fr"}},
        {"LC_ALL overrides LC_MESSAGES and LANG",
         {.lc_all = "ja_JP.UTF-8", .lc_messages = "ko_KR.UTF-8", .lang = "de_DE.UTF-8"},
         {"ja-JP"}},
        {"LC_MESSAGES overrides LANG", {.lc_messages = "ko_KR.UTF-8", .lang = "de_DE.UTF-8"}, {"ko-KR"}},
        {"a C messages locale does not fall through to LANG",
         {.lc_messages = "C", .lang = "de_DE.UTF-8"},
         {}},
        {"script and region subtags get their usual case",
         {.language = "zh_hant_tw:ZH_cn:es_419"},
         {"zh-Hant-TW", "zh-CN", "es-419"}},
        {"hyphenated tags pass", {.language = "zh-Hant-TW"}, {"zh-Hant-TW"}},
        {"three-letter language", {.lang = "fil_PH.UTF-8"}, {"fil-PH"}},
        {"names that are no language tag are skipped",
         {.language = "x:en_:12:en_GB_:../etc:de_DE_extra:nl"},
         {"nl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferred_languages(c.environment), c.expected);
    }
}

TEST(NavigatorLanguages, OnlyWhereTheUserNamedLanguages) {
    EXPECT_EQ(navigator_languages_script({}, "quorvane"), "");
    const auto script = navigator_languages_script({"sr", "de", "en-GB"}, "quorvane");
    // The whole list in order, for top-level documents of the built-in pages only.
    EXPECT_NE(script.find(R"(Object.freeze(["sr","de","en-GB"]))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(window.top !== window || location.protocol !== "quorvane:")"), std::string::npos)
        << script;
}

TEST(PreferredLanguages, ReadsTheProcessEnvironment) {
    ::setenv("LANGUAGE", "sr@latin:en_GB", 1);
    ::setenv("LC_ALL", "", 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "cs_CZ.UTF-8", 1);
    EXPECT_EQ(preferred_languages_from_environment(),
              (std::vector<std::string>{"sr", "en-GB", "cs-CZ"}));
}

}  // namespace
}  // namespace quorvane::platform::gtk
