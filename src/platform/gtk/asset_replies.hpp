#pragma once
// Replies of the custom scheme that serves the built-in pages: the asset behind a URI under
// quorvane://localhost/, decompressed, with its MIME type and the content security policy of
// built-in pages in a "Content-Security-Policy" header. Everything else is a 404.

#include <string_view>

#include "platform/context.hpp"
#include "platform/gtk/webview_module.hpp"

namespace quorvane::platform::gtk {

// The policy header value for `asset`: the context's policy with the hashes that apply to every
// built-in page and the asset's own added to script-src.
[[nodiscard]] std::string built_in_page_policy(const Context& context, const Asset* asset);

// "/" is the index page; the query and fragment play no part; other hosts, ports and user
// information are not ours.
[[nodiscard]] AssetReply asset_reply(const Context& context, std::string_view uri);

}  // namespace quorvane::platform::gtk
