#pragma once
// The opener facility's link interception, as every backend adds it to its windows.

#include <string>
#include <string_view>

namespace quorvane::platform {

// The page script the main window adds for the top-level document, at document start. A click
// that no handler cancelled, made with the primary button and without Meta or Alt, on a link
// (the nearest `a` in the composed path) that has an href, targets "_blank" (its own target,
// else that of the first `base` with one) or is made with Ctrl or Shift, and whose protocol is
// http:, https:, mailto: or tel:, has its default action cancelled and goes to the command
// "plugin:opener|open_url" through the page bridge. The access policy refuses that command, so
// the click does nothing; the rejection is swallowed.
[[nodiscard]] std::string link_interception_script();

// The command the script calls.
inline constexpr std::string_view k_open_url_command = "plugin:opener|open_url";

}  // namespace quorvane::platform
