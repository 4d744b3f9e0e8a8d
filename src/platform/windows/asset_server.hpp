#pragma once
// The built-in pages as the Windows web view receives them: every request under the Windows
// form of the asset origin (http://quorvane.localhost/) is answered from memory by the
// web-resource-requested filter, and never reaches the network. Plain C++ (no SDK), so the
// answers are tested without a web view.

#include <string>
#include <string_view>

#include "platform/context.hpp"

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

// The built-in file behind `uri`, decompressed, with its MIME type, the content security policy
// of built-in pages (with the hashes recorded for every page and for the file itself) and no
// sniffing or caching of its own; "/" is the index page; query and fragment play no part. A
// URI of another origin, with user information, or of a file that is not built in is a 404
// with the same policy.
[[nodiscard]] AssetResponse asset_response(const Context& context, std::string_view uri);

}  // namespace quorvane::platform::windows
