/*
 * Answers the web view's requests for built-in pages as plain values. asset_response() checks the
 * address, looks the path up and returns the file or a 404, and both kinds of answer take their
 * policy and no-store headers from header_lines().
 */
#include "platform/windows/asset_server.hpp"

#include <utility>
#include <vector>

#include "platform/asset_origin.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

namespace {

std::string header_lines(std::string_view mime_type, const std::string& policy) {
    std::string lines = "Content-Type: ";
    lines += mime_type;
    lines += "\r\nContent-Security-Policy: ";
    lines += policy;
    // The engine takes the type given, and asks again for every load: the files are in memory.
    lines += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    return lines;
}

AssetResponse not_found(const Context& context) {
    return {404, "Not Found", header_lines("text/plain; charset=utf-8", built_in_page_policy(context, nullptr)), "Not Found"};
}

}  // namespace

std::string asset_origin_filter() {
    return std::string(k_windows_asset_scheme) + "://" + std::string(k_windows_asset_host) + "/*";
}

AssetResponse asset_response(const Context& context, std::string_view uri) {
    auto parsed = url::Url::parse(uri);
    // The parse result is tested first because the other tests read through it. Without an asset
    // store every request is a 404.
    if (!parsed || parsed->scheme() != k_windows_asset_scheme || parsed->hostname() != k_windows_asset_host ||
        parsed->port_number() || parsed->has_credentials() || !context.assets)
        return not_found(context);
    std::string path(parsed->pathname());
    if (path.empty() || path == "/") path = "/index.html";
    auto asset = context.assets->get(path);
    if (!asset) return not_found(context);
    AssetResponse response{200, "OK", header_lines(asset->mime_type, built_in_page_policy(context, &*asset)), {}};
    // The bytes are moved out only now, since the policy above was worked out from the whole
    // asset.
    response.body = std::move(asset->bytes);
    return response;
}

}  // namespace quorvane::platform::windows
