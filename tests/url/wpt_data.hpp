#pragma once
// Loads the web-platform-tests URL data from the shared folder named by QUORVANE_WPT_DIR.
//
// The files hold some strings with lone surrogates, meant for UTF-16 APIs. JSON parsers for
// UTF-8 reject those, so before parsing each lone surrogate escape is replaced by a marker and
// cases containing the marker are skipped (and counted) by the tests.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::url::testing {

inline constexpr std::string_view k_lone_surrogate_marker = "[[lone surrogate]]";

// The parsed file, or nothing (with `error` set) when it is missing or malformed.
[[nodiscard]] std::optional<nlohmann::json> load_wpt_json(std::string_view file_name,
                                                          std::string& error);

// True when any string in `value` (recursively) holds the lone-surrogate marker.
[[nodiscard]] bool has_lone_surrogate(const nlohmann::json& value);

}  // namespace quorvane::url::testing
