#include "platform/gtk/pages.hpp"

#include <utility>

#include "platform/builtin_pages.hpp"

namespace quorvane::platform::gtk {

AssetReply asset_reply(const Context& context, std::string_view uri) {
    auto page = built_in_page_for(context, uri, AssetOriginForm::CustomScheme);
    AssetReply reply;
    reply.status = page.status;
    // WebKit takes a MIME type here; the not-found text is plain ASCII.
    reply.mime_type = std::move(page.mime_type);
    reply.body = std::move(page.body);
    reply.headers = std::move(page.headers);
    return reply;
}

}  // namespace quorvane::platform::gtk
