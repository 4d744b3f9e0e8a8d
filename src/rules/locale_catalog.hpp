#pragma once
// The startup page's message catalogue: the failure message and the retry label per language.

#include <string_view>

namespace quorvane {

// The catalogue as the fixed UTF-8 JSON text handed to the startup page: pretty-printed with
// two-space indentation, "defaultLocale" then "messages", ending with a line feed.
[[nodiscard]] std::string_view locale_catalog();

}  // namespace quorvane
