#pragma once
// The page URL pattern of the access policy: which calling pages count as the service.

#include <expected>
#include <string_view>

#include "url/pattern.hpp"

namespace quorvane::url {

// Builds the URL Pattern of an origin given as "scheme://host" text. Before compiling, a
// missing or empty search and hash become "*", and a missing, empty or "/" pathname becomes
// "*", so the pattern admits every path, query and fragment of that origin (its scheme, its
// host exactly, its default port) and nothing else.
[[nodiscard]] std::expected<UrlPattern, PatternError> page_url_pattern(std::string_view origin_text);

}  // namespace quorvane::url
