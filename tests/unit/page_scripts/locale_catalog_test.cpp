#include "rules/locale_catalog.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "unit/page_scripts/expected_catalog.hpp"

namespace quorvane {
namespace {

TEST(LocaleCatalog, IsTheFixedTextByteForByte) {
    EXPECT_EQ(locale_catalog(), test::k_expected_catalog);
}

// The text is the two-space pretty form of its own value, so no member is out of order or
// placed on a shared line, and it ends with exactly one line feed.
TEST(LocaleCatalog, IsItsOwnTwoSpacePrettyForm) {
    const auto value = nlohmann::ordered_json::parse(locale_catalog());
    EXPECT_EQ(value.dump(2) + "\n", locale_catalog());
}

TEST(LocaleCatalog, HoldsEachLanguageInOrderWithBothTexts) {
    struct Case {
        std::string_view code;
        std::string_view unavailable;
        std::string_view retry;
    };
    // Written in UTF-8 here, against the \u-escaped expected text above.
    const Case cases[] = {
        {"cs", "Quorvane se nepodařilo načíst", "Zkusit znovu"},
        {"en", "Could not load Quorvane", "Try again"},
        {"de", "Quorvane konnte nicht geladen werden", "Erneut versuchen"},
        {"fr", "Impossible de charger Quorvane", "Réessayer"},
        {"es", "No se pudo cargar Quorvane", "Volver a intentar"},
        {"it", "Impossibile caricare Quorvane", "Riprova"},
        {"pt", "Não foi possível carregar o Quorvane", "Tentar novamente"},
        {"pl", "Nie udało się wczytać Quorvane", "Spróbuj ponownie"},
        {"hu", "Nem sikerült betölteni a Quorvanet", "Próbáld újra"},
        {"zh", "无法加载 Quorvane", "重试"},
        {"ja", "Quorvane を読み込めませんでした", "再試行"},
        {"ko", "Quorvane을 불러올 수 없습니다", "다시 시도"},
        {"sk", "Quorvane sa nepodarilo načítať", "Skúsiť znova"},
        {"tr", "Quorvane yüklenemedi", "Tekrar dene"},
        {"id", "Quorvane tidak dapat dimuat", "Coba lagi"},
        {"nl", "Quorvane kon niet worden geladen", "Opnieuw proberen"},
    };
    const auto value = nlohmann::ordered_json::parse(locale_catalog());
    ASSERT_EQ(value.size(), 2U);
    EXPECT_EQ(value.begin().key(), "defaultLocale");
    EXPECT_EQ(value.at("defaultLocale"), "cs");
    const auto& messages = value.at("messages");
    ASSERT_EQ(messages.size(), std::size(cases));

    auto member = messages.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.code});
        ASSERT_NE(member, messages.end());
        EXPECT_EQ(member.key(), c.code);
        const auto& texts = member.value();
        ASSERT_EQ(texts.size(), 2U);
        EXPECT_EQ(texts.begin().key(), "unavailable");
        EXPECT_EQ(texts.at("unavailable").get<std::string>(), c.unavailable);
        EXPECT_EQ(texts.at("retry").get<std::string>(), c.retry);
        ++member;
    }
}

}  // namespace
}  // namespace quorvane
