#pragma once
// Replies of the custom scheme that serves the built-in pages (quorvane://localhost/), as the
// web-view module hands them to WebKit: the answer and headers every backend gives
// (platform/builtin_pages.hpp), the type apart from the other headers as WebKit takes it.

#include <string_view>

#include "platform/context.hpp"
#include "platform/gtk/webview_module.hpp"

namespace quorvane::platform::gtk {

// "/" is the index page; the query and fragment play no part; other hosts, ports and user
// information are not ours.
[[nodiscard]] AssetReply asset_reply(const Context& context, std::string_view uri);

}  // namespace quorvane::platform::gtk
