#include "platform/builtin_pages.hpp"

#include <utility>

#include "platform/asset_origin.hpp"

namespace quorvane::platform {

namespace {

BuiltInPage answer(const Context& context, const Asset* asset) {
    BuiltInPage page;
    page.headers = {
        {"Content-Security-Policy", built_in_page_policy(context, asset)},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
    return page;
}

}  // namespace

std::optional<std::string> built_in_page_path(const url::Url& address, AssetOriginForm form) {
    const bool custom = form == AssetOriginForm::CustomScheme;
    if (address.scheme() != (custom ? k_asset_scheme : k_windows_asset_scheme) ||
        address.hostname() != (custom ? k_asset_host : k_windows_asset_host) || address.port_number() ||
        address.has_credentials())
        return std::nullopt;
    std::string path(address.pathname());
    if (path.empty() || path == "/") path = "/index.html";
    return path;
}

BuiltInPage built_in_page_not_found(const Context& context) {
    auto page = answer(context, nullptr);
    page.status = 404;
    page.reason = "Not Found";
    page.mime_type = "text/plain";
    page.charset = "utf-8";
    page.body = "Not Found";
    return page;
}

BuiltInPage built_in_page(const Context& context, std::string_view path) {
    auto asset = context.assets ? context.assets->get(path) : std::nullopt;
    if (!asset) return built_in_page_not_found(context);
    auto page = answer(context, &*asset);
    page.status = 200;
    page.reason = "OK";
    page.mime_type = std::move(asset->mime_type);
    page.body = std::move(asset->bytes);
    return page;
}

std::string content_type_of(const BuiltInPage& page) {
    if (page.charset.empty()) return page.mime_type;
    return page.mime_type + "; charset=" + std::string(page.charset);
}

BuiltInPage built_in_page_for(const Context& context, std::string_view uri, AssetOriginForm form) {
    const auto parsed = url::Url::parse(uri);
    const auto path = parsed ? built_in_page_path(*parsed, form) : std::nullopt;
    return path ? built_in_page(context, *path) : built_in_page_not_found(context);
}

}  // namespace quorvane::platform
