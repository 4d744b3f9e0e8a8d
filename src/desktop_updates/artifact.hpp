#pragma once
// Where an update artifact may come from: the service's download area, and nowhere else.

#include <string_view>

#include "url/url.hpp"

namespace quorvane::desktop_updates {

inline constexpr std::string_view k_artifact_prefix = "/downloads/native-updates/";

// On the dashboard's origin (by the navigation rule), a path below the prefix with at least
// one character after it and no percent-encoded byte there, no query and no fragment (not
// even an empty one). Judged on the parsed, normalised URL.
[[nodiscard]] bool allows_artifact(const url::Url& url);

}  // namespace quorvane::desktop_updates
