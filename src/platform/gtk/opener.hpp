#pragma once
// The opener facility of the Linux backend: hands a URL to the user's default handler for its
// scheme through GIO (the desktop's mimeapps.list choice), and the page script that routes
// link clicks meant for a new window to the facility's own command.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/facilities.hpp"
#include "platform/link_interception.hpp"

using GAppLaunchContext = struct _GAppLaunchContext;

namespace quorvane::platform::gtk {

class GioOpener final : public platform::Opener {
public:
    // Makes the launch context a handler is started with (a new reference, or null for none).
    using LaunchContextSource = std::function<GAppLaunchContext*()>;

    GioOpener() = default;
    explicit GioOpener(LaunchContextSource launch_context) : m_launch_context(std::move(launch_context)) {}

    // Parses `url` (WHATWG URL) and hands its serialisation to the default handler, detached;
    // the handler is not waited for. Fails when the text is no URL or no handler can take it.
    // Only the URL crosses over: no command line is built here. The handler is started with a
    // launch context of the shell's display when there is one, so the desktop hands it a
    // startup id or activation token (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN) to take the
    // focus with.
    Result<> open_url(std::string_view url) override;

private:
    LaunchContextSource m_launch_context;
};

// The page script of the opener's link interception (platform/link_interception.hpp), which
// this backend adds as the Windows one does.
using platform::k_open_url_command;
using platform::link_interception_script;

}  // namespace quorvane::platform::gtk
