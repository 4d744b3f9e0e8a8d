/*
 * Turns a URI into a whole reply: the asset of a built-in page, or a 404 that carries a content
 * policy as well.
 */
#include "platform/gtk/asset_replies.hpp"

#include <string>
#include <vector>

#include "platform/asset_origin.hpp"

namespace quorvane::platform::gtk {

namespace {

constexpr std::string_view k_policy_header = "Content-Security-Policy";

AssetReply not_found(const Context& context) {
    AssetReply reply;
    reply.status = 404;
    reply.mime_type = "text/plain";
    reply.body = "Not Found";
    reply.headers.emplace_back(k_policy_header, built_in_page_policy(context, nullptr));
    return reply;
}

}  // namespace

AssetReply asset_reply(const Context& context, std::string_view uri) {
    auto parsed = url::Url::parse(uri);
    if (!parsed || parsed->scheme() != k_asset_scheme || parsed->hostname() != k_asset_host ||
        parsed->port_number() || parsed->has_credentials() || !context.assets)
        return not_found(context);
    auto path = parsed->pathname();
    // Just these two paths become the index page; one such as /docs/ is looked up as it stands.
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = context.assets->get(path);
    if (!asset) return not_found(context);
    AssetReply reply;
    reply.status = 200;
    // Built before the moves below, which empty fields of the asset that is passed here.
    reply.headers.emplace_back(k_policy_header, built_in_page_policy(context, &*asset));
    reply.mime_type = std::move(asset->mime_type);
    reply.body = std::move(asset->bytes);
    return reply;
}

}  // namespace quorvane::platform::gtk
