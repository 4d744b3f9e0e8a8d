#pragma once
// The opener facility of the Linux backend: hands a URL to the user's default handler for its
// scheme through GIO (the desktop's mimeapps.list choice), and the page script that routes
// link clicks meant for a new window to the facility's own command.

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/facilities.hpp"

namespace quorvane::platform::gtk {

class GioOpener final : public platform::Opener {
public:
    // Parses `url` (WHATWG URL) and hands its serialisation to the default handler, detached;
    // the handler is not waited for. Fails when the text is no URL or no handler can take it.
    // Only the URL crosses over: no command line is built here.
    Result<> open_url(std::string_view url) override;
};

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

}  // namespace quorvane::platform::gtk
