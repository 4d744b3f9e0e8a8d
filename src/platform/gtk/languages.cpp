#include "platform/gtk/languages.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane::platform::gtk {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

// One POSIX locale name, language[_territory][.codeset][@modifier], as a BCP 47 tag with the
// usual letter case (language lower, script title, region upper); nothing for "C", "POSIX" or
// a name that is not of that form.
std::optional<std::string> to_language_tag(std::string_view name) {
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;

    std::string tag;
    bool first = true;
    while (true) {
        const auto end = name.find_first_of("_-");
        const std::string_view part = name.substr(0, end);
        if (first) {
            // A language subtag: two or three letters (or a registered five to eight).
            if (!all_of(part, is_alpha) || part.size() < 2 || part.size() > 8 || part.size() == 4) {
                return std::nullopt;
            }
            for (const char c : part) tag += to_lower(c);
        } else {
            tag += '-';
            if (part.size() == 4 && all_of(part, is_alpha)) {  // script, e.g. Hant
                tag += to_upper(part[0]);
                for (const char c : part.substr(1)) tag += to_lower(c);
            } else if (part.size() == 2 && all_of(part, is_alpha)) {  // region, e.g. BR
                for (const char c : part) tag += to_upper(c);
            } else if (part.size() == 3 && all_of(part, is_digit)) {  // region, e.g. 419
                tag += part;
            } else {
                return std::nullopt;
            }
        }
        first = false;
        if (end == std::string_view::npos) break;
        name.remove_prefix(end + 1);
    }
    return tag;
}

void add(std::vector<std::string>& tags, std::string_view name) {
    auto tag = to_language_tag(name);
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) {
        tags.push_back(std::move(*tag));
    }
}

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

std::vector<std::string> preferred_languages(const LocaleEnvironment& environment) {
    std::vector<std::string> tags;
    std::string_view list = environment.language;
    while (!list.empty()) {
        const auto colon = list.find(':');
        add(tags, list.substr(0, colon));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    // POSIX precedence for the messages category: LC_ALL overrides LC_MESSAGES overrides LANG.
    for (const std::string_view locale :
         {environment.lc_all, environment.lc_messages, environment.lang}) {
        if (!locale.empty()) {
            add(tags, locale);
            break;
        }
    }
    return tags;
}

std::string navigator_languages_script(const std::vector<std::string>& languages,
                                       std::string_view asset_scheme) {
    if (languages.empty()) return {};
    const auto list = nlohmann::json(languages).dump();
    const auto protocol = nlohmann::json(std::string(asset_scheme) + ":").dump();
    // Defined on the prototype, as the engine's own getter is, so the page reads it the same way.
    return "(() => {\n"
           "  if (window.top !== window || location.protocol !== " + protocol + ") return;\n"
           "  const languages = Object.freeze(" + list + ");\n"
           "  Object.defineProperty(Navigator.prototype, 'languages', {\n"
           "    get() { return languages; }, enumerable: true, configurable: true,\n"
           "  });\n"
           "})();\n";
}

std::vector<std::string> preferred_languages_from_environment() {
    return preferred_languages({.language = variable("LANGUAGE"),
                                .lc_all = variable("LC_ALL"),
                                .lc_messages = variable("LC_MESSAGES"),
                                .lang = variable("LANG")});
}

}  // namespace quorvane::platform::gtk
