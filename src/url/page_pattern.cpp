/*
 * Splits the origin text into parts, refuses one without a scheme, and widens the parts after the
 * host before compiling them.
 */
#include "url/page_pattern.hpp"

#include "url/pattern_constructor.hpp"

namespace quorvane::url {

std::expected<UrlPattern, PatternError> page_url_pattern(std::string_view origin_text) {
    auto init = pattern_internal::parse_constructor_string(origin_text);
    if (!init) return std::unexpected(init.error());
    if (!init->protocol) {
        return std::unexpected(
            PatternError{"the origin \"" + std::string(origin_text) + "\" has no scheme"});
    }
    // UrlPattern::create turns only absent parts into "*"; an empty string would stay empty.
    const auto widen = [](std::optional<std::string>& part, bool slash_too) {
        if (!part || part->empty() || (slash_too && *part == "/")) part = "*";
    };
    widen(init->search, false);
    widen(init->hash, false);
    widen(init->pathname, true);
    return UrlPattern::create(*init);
}

}  // namespace quorvane::url
