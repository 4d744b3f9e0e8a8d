#include "platform/gtk/pages.hpp"

#include <utility>

#include "platform/builtin_pages.hpp"

namespace quorvane::platform::gtk {

AssetReply asset_reply(const Context& context, std::string_view uri) {
    auto page = built_in_page_for(context, uri, AssetOriginForm::CustomScheme);
    AssetReply reply;
    reply.status = page.status;
    // The headers WebKit is given replace all of the answer's, the type's too, and the checks
    // of "nosniff" read that header: it says the type WebKit's own field of the answer says.
    reply.headers.emplace_back("Content-Type", content_type_of(page));
    for (auto& header : page.headers) reply.headers.push_back(std::move(header));
    reply.mime_type = std::move(page.mime_type);
    reply.body = std::move(page.body);
    return reply;
}

}  // namespace quorvane::platform::gtk
