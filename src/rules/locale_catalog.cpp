#include "rules/locale_catalog.hpp"

namespace quorvane {

namespace {

// Kept as text, not built at run time, so the page receives exactly these bytes.
constexpr std::string_view k_catalog = R"json({
  "defaultLocale": "cs",
  "messages": {
    "cs": {
      "unavailable": "Quorvane se nepodařilo načíst",
      "retry": "Zkusit znovu"
    },
    "en": {
      "unavailable": "Could not load Quorvane",
      "retry": "Try again"
    },
    "de": {
      "unavailable": "Quorvane konnte nicht geladen werden",
      "retry": "Erneut versuchen"
    },
    "fr": {
      "unavailable": "Impossible de charger Quorvane",
      "retry": "Réessayer"
    },
    "es": {
      "unavailable": "No se pudo cargar Quorvane",
      "retry": "Volver a intentar"
    },
    "it": {
      "unavailable": "Impossibile caricare Quorvane",
      "retry": "Riprova"
    },
    "pt": {
      "unavailable": "Não foi possível carregar o Quorvane",
      "retry": "Tentar novamente"
    },
    "pl": {
      "unavailable": "Nie udało się wczytać Quorvane",
      "retry": "Spróbuj ponownie"
    },
    "hu": {
      "unavailable": "Nem sikerült betölteni a Quorvanet",
      "retry": "Próbáld újra"
    },
    "zh": {
      "unavailable": "无法加载 Quorvane",
      "retry": "重试"
    },
    "ja": {
      "unavailable": "Quorvane を読み込めませんでした",
      "retry": "再試行"
    },
    "ko": {
      "unavailable": "Quorvane을 불러올 수 없습니다",
      "retry": "다시 시도"
    },
    "sk": {
      "unavailable": "Quorvane sa nepodarilo načítať",
      "retry": "Skúsiť znova"
    },
    "tr": {
      "unavailable": "Quorvane yüklenemedi",
      "retry": "Tekrar dene"
    },
    "id": {
      "unavailable": "Quorvane tidak dapat dimuat",
      "retry": "Coba lagi"
    },
    "nl": {
      "unavailable": "Quorvane kon niet worden geladen",
      "retry": "Opnieuw proberen"
    }
  }
}
)json";

}  // namespace

std::string_view locale_catalog() { return k_catalog; }

}  // namespace quorvane
