#pragma once
// The built-in pages as the Windows web view receives them: every request under the Windows
// form of the asset origin (http://quorvane.localhost/) is answered from memory by the
// web-resource-requested filter, and never reaches the network. Plain C++ (no SDK), so the
// answers are tested without a web view.

#include <optional>
#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "url/url.hpp"

namespace quorvane::platform::windows {

// The filter registered with the web view: every URI of the asset origin.
[[nodiscard]] std::string asset_origin_filter();

// One answer of the filter.
struct AssetResponse {
    int status = 404;
    std::string reason;   // "OK", "Not Found"
    std::string headers;  // "Name: value" lines joined by CR LF, as the web view takes them
    std::string body;
};

// What asks for a built-in file: a document (the window's own, or a frame's) or a subresource
// of one (an image, a script, a fetch...).
enum class AssetRequestKind { Document, Subresource };

// Whether a request for a built-in file comes from the shell's own pages, which alone may load
// them (a frame of another page could otherwise tell it runs in the shell, and which files it
// has): a document only as the window's own top-level navigation (`top_level_target`, the last
// one the window let start), a subresource only while the top-level document is a built-in page
// or the window is on its way to one (`committed`, `top_level_target`).
[[nodiscard]] bool asset_request_admitted(std::string_view uri, AssetRequestKind kind,
                                          std::string_view top_level_target,
                                          const std::optional<url::Url>& committed);

// The built-in file behind `uri`, with the answer and headers every backend gives
// (platform/builtin_pages.hpp), the type first among the header lines; "/" is the index page;
// query and fragment play no part. A URI of another origin, with user information, or of a
// file that is not built in is a 404 with the same headers, as is the answer to a request
// asset_request_admitted refuses.
[[nodiscard]] AssetResponse asset_response(const Context& context, std::string_view uri);
[[nodiscard]] AssetResponse asset_refusal(const Context& context);

}  // namespace quorvane::platform::windows
