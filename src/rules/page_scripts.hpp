#pragma once
// The scripts the main window runs at document start in every page.

#include <string>
#include <string_view>

#include "url/url.hpp"

namespace quorvane {

// Defines window.__QUORVANE_STARTUP__ (dashboard URL, locale catalog, web view gate).
[[nodiscard]] std::string startup_script(const url::Url& dashboard);
// Defines the frozen window.__QUORVANE_MERIVO_NATIVE__; `flag` is the production flag.
[[nodiscard]] std::string installed_metadata_script(bool flag);

// `text` as a JSON string literal (RFC 8259): in double quotes, with the double quote, the
// backslash and the control characters U+0000 to U+001F escaped; every other byte as it is.
[[nodiscard]] std::string json_string_literal(std::string_view text);

}  // namespace quorvane
