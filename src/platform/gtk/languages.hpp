#pragma once
// The web view's preferred languages from the user's locale environment, as a Linux desktop
// program reads it. Plain C++ so it can be tested without a display.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform::gtk {

// The locale variables that choose the language of messages; an unset variable is empty.
struct LocaleEnvironment {
    std::string_view language = {};    // LANGUAGE: a colon-separated priority list ("pt_BR:pt:en")
    std::string_view lc_all = {};      // LC_ALL
    std::string_view lc_messages = {}; // LC_MESSAGES
    std::string_view lang = {};        // LANG
};

// BCP 47 tags in order of preference, without duplicates: the entries of LANGUAGE, then the
// messages locale (LC_ALL, else LC_MESSAGES, else LANG; the first that is set). Each locale name
// loses its ".codeset" and "@modifier" and becomes a tag ("pt_BR.UTF-8" -> "pt-BR",
// "sr@latin" -> "sr"); "C", "POSIX" and names that are no language tag add nothing. An empty
// list means the user named no language: keep the web view's default.
[[nodiscard]] std::vector<std::string> preferred_languages(const LocaleEnvironment& environment);

// The same, reading the variables of this process.
[[nodiscard]] std::vector<std::string> preferred_languages_from_environment();

// WebKitGTK gives `navigator.languages` only the first preferred language, so a page that
// picks the first language it has texts for would miss the user's later choices. This page
// script gives the top-level document of the built-in pages (those under `asset_scheme`) the
// whole list, in order, as `navigator.languages`; the service's pages keep the web view's own
// (they get the whole list in Accept-Language). Empty when `languages` is.
[[nodiscard]] std::string navigator_languages_script(const std::vector<std::string>& languages,
                                                     std::string_view asset_scheme);

}  // namespace quorvane::platform::gtk
