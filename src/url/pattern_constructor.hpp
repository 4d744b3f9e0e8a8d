#pragma once
// URL Pattern Standard: the constructor string parser, which splits a pattern string such as
// "https://*.example.com/:path*" into the pattern strings of its components.

#include <expected>
#include <string_view>

#include "url/pattern.hpp"

namespace quorvane::url::pattern_internal {

[[nodiscard]] std::expected<UrlPatternInit, PatternError> parse_constructor_string(
    std::string_view input);

}  // namespace quorvane::url::pattern_internal
