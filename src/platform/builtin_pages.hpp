#pragma once
// The built-in pages (the startup page and its files) as every backend answers them: the file
// behind a path of the asset origin, decompressed, with its MIME type, and one set of response
// headers for every answer, found or not. A backend only reads its own form of the origin out
// of the request's URI and hands the answer to its web view.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.hpp"
#include "url/url.hpp"

namespace quorvane::platform {

// The two forms of the asset origin (asset_origin.hpp).
enum class AssetOriginForm {
    CustomScheme,  // quorvane://localhost
    WindowsHost,   // http://quorvane.localhost
};

struct BuiltInPage {
    unsigned status = 404;
    std::string_view reason;   // "OK", "Not Found"
    std::string mime_type;     // the file's, or "text/plain" for the answer that there is none
    std::string_view charset;  // of the text of that answer ("utf-8"); empty for a file
    std::string body;
    // Every answer's headers besides the type: the content security policy of built-in pages
    // (with the hashes recorded for every page and for the file itself), no sniffing of another
    // type, no caching (the files are in memory and asked for again at every load), and no
    // reading by a document of another origin.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The path `address` names in the built-in files when it is of the origin's `form` ("/" and ""
// are the index page; query and fragment play no part); nothing for another origin, a port or
// user information.
[[nodiscard]] std::optional<std::string> built_in_page_path(const url::Url& address, AssetOriginForm form);

// The built-in file at `path`, or the not-found answer when there is none (or no files at all).
[[nodiscard]] BuiltInPage built_in_page(const Context& context, std::string_view path);
// The not-found answer, with the same headers: also the answer to what a backend refuses, which
// so tells no more than a file that is not built in.
[[nodiscard]] BuiltInPage built_in_page_not_found(const Context& context);

// The "Content-Type" header's value: the MIME type, with the charset where there is one.
[[nodiscard]] std::string content_type_of(const BuiltInPage& page);

// The answer for `uri` in the origin's `form`: the file, or not found.
[[nodiscard]] BuiltInPage built_in_page_for(const Context& context, std::string_view uri, AssetOriginForm form);

}  // namespace quorvane::platform
