#include "platform/windows/pages.hpp"

#include <string>
#include <utility>

#include "platform/asset_origin.hpp"
#include "platform/builtin_pages.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

namespace {

// The answer as the web view takes it: the type first, then every answer's headers.
AssetResponse response_of(BuiltInPage page) {
    std::string lines = "Content-Type: " + content_type_of(page);
    for (const auto& [name, value] : page.headers) lines += "\r\n" + name + ": " + value;
    return {static_cast<int>(page.status), std::string(page.reason), std::move(lines), std::move(page.body)};
}

bool of_asset_origin(const url::Url& address) {
    return built_in_page_path(address, AssetOriginForm::WindowsHost).has_value();
}

// A URI without its fragment: a document is the same whatever part of it is shown.
std::string_view document_of(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

bool asset_request_admitted(std::string_view uri, AssetRequestKind kind, std::string_view top_level_target,
                            const std::optional<url::Url>& committed) {
    const auto target = url::Url::parse(top_level_target);
    const bool going_to_built_in = target && of_asset_origin(*target);
    switch (kind) {
        case AssetRequestKind::Document:
            return going_to_built_in && document_of(uri) == document_of(top_level_target);
        case AssetRequestKind::Subresource:
            return going_to_built_in || (committed && of_asset_origin(*committed));
    }
    return false;
}

AssetResponse asset_refusal(const Context& context) { return response_of(built_in_page_not_found(context)); }

std::string asset_origin_filter() {
    return std::string(k_windows_asset_scheme) + "://" + std::string(k_windows_asset_host) + "/*";
}

AssetResponse asset_response(const Context& context, std::string_view uri) {
    return response_of(built_in_page_for(context, uri, AssetOriginForm::WindowsHost));
}

}  // namespace quorvane::platform::windows
