#pragma once
// Replies of the custom scheme that serves the built-in pages: the asset behind a URI under
// quorvane://localhost/, decompressed, with its MIME type and the content security policy of
// built-in pages in a "Content-Security-Policy" header. Everything else is a 404.

#include <string_view>

#include "platform/context.hpp"
#include "platform/gtk/webview_module.hpp"

namespace quorvane::platform::gtk {

// "/" is the index page; the query and fragment play no part; other hosts, ports and user
// information are not ours.
[[nodiscard]] AssetReply asset_reply(const Context& context, std::string_view uri);

}  // namespace quorvane::platform::gtk
