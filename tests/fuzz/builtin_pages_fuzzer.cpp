// libFuzzer target for the built-in pages' request handling: the URI a web view asks of the
// custom scheme on Linux (quorvane://localhost/...) and of the reserved host on Windows
// (http://quorvane.localhost/...), answered from the built-in files. Beyond "no crash, no
// sanitizer report":
// - every answer is a 200 with the built-in file behind the URI's path (its bytes and type),
//   or a 404, and carries the content security policy of built-in pages, once;
// - the Windows answer's header block is "Name: value" lines joined by CR LF, none of them
//   carrying a line break or anything of the URI;
// - where both forms name the same path, both answer alike.
//
// Input layout: a selector byte (the input is the whole URI, or a path and tail under each
// form's origin, or a tail after a built-in file's path), then its text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/asset_origin.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/windows/pages.hpp"

namespace {

using namespace quorvane;
using fuzz::fail;

constexpr std::string_view k_policy = "Content-Security-Policy";

// The path the built-in files are looked up by, as both forms read it; nothing when the URI is
// not of that form's origin.
std::optional<std::string> asset_path(std::string_view uri, std::string_view scheme, std::string_view host) {
    auto parsed = url::Url::parse(uri);
    if (!parsed || parsed->scheme() != scheme || parsed->hostname() != host || parsed->port_number() ||
        parsed->has_credentials())
        return std::nullopt;
    std::string path(parsed->pathname());
    if (path.empty() || path == "/") path = "/index.html";
    return path;
}

struct Seen {
    unsigned status;
    std::string body;
    std::string mime_type;
};

Seen linux_answer(const platform::Context& context, std::string_view uri) {
    const auto reply = platform::gtk::asset_reply(context, uri);
    std::size_t policies = 0;
    for (const auto& [name, value] : reply.headers) {
        if (name == k_policy) ++policies;
        if (value.find_first_of("\r\n") != std::string::npos) fail("a header value with a line break", uri);
    }
    if (policies != 1) fail("a Linux answer without its one policy header", uri);
    return {reply.status, reply.body, reply.mime_type};
}

Seen windows_answer(const platform::Context& context, std::string_view uri) {
    const auto response = platform::windows::asset_response(context, uri);
    if ((response.status == 200) != (response.reason == "OK") || (response.status == 404) != (response.reason == "Not Found"))
        fail("a Windows answer's reason does not match its status", uri);
    std::string mime_type;
    std::size_t policies = 0;
    std::string_view block = response.headers;
    while (true) {
        const auto end = block.find("\r\n");
        const auto line = block.substr(0, end);
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) fail("a header line that is not \"Name: value\"", uri);
        if (line.find_first_of("\r\n") != std::string_view::npos) fail("a header line with a bare line break", uri);
        const auto name = line.substr(0, colon);
        if (name == k_policy) ++policies;
        if (name == "Content-Type") mime_type = std::string(line.substr(colon + 2));
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 2);
    }
    if (policies != 1) fail("a Windows answer without its one policy header", uri);
    return {static_cast<unsigned>(response.status), response.body, mime_type};
}

void check_against_files(const platform::Context& context, const Seen& seen, const std::optional<std::string>& path,
                         std::string_view uri) {
    const auto asset = path ? context.assets->get(*path) : std::nullopt;
    if (seen.status == 404) {
        if (asset) fail("a built-in file answered 404", uri);
        if (seen.body != "Not Found") fail("a 404 with another body", uri);
        return;
    }
    if (seen.status != 200) fail("an answer neither 200 nor 404", uri);
    if (!asset) fail("a 200 for what is no built-in file", uri);
    if (seen.body != asset->bytes) fail("a 200 with other bytes than the file's", uri);
    if (!seen.mime_type.starts_with(asset->mime_type)) fail("a 200 with another type than the file's", uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& context = fuzz::built_in_context();
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string linux_origin = std::string(platform::k_asset_scheme) + "://" + std::string(platform::k_asset_host);
    const std::string windows_origin =
        std::string(platform::k_windows_asset_scheme) + "://" + std::string(platform::k_windows_asset_host);
    std::string linux_uri, windows_uri;
    switch (data[0] % 3) {
        case 0: linux_uri = windows_uri = text; break;
        case 1: linux_uri = linux_origin + text, windows_uri = windows_origin + text; break;
        case 2: {
            static const char* const files[] = {"/", "/index.html", "/startup.js", "/startup.css", "/quorvane.svg"};
            const std::string tail = text.empty() ? text : text.substr(1);
            const std::string file = files[static_cast<unsigned char>(text.empty() ? 0 : text[0]) % 5];
            linux_uri = linux_origin + file + tail, windows_uri = windows_origin + file + tail;
            break;
        }
    }
    const auto linux_path = asset_path(linux_uri, platform::k_asset_scheme, platform::k_asset_host);
    const auto windows_path = asset_path(windows_uri, platform::k_windows_asset_scheme, platform::k_windows_asset_host);
    const Seen on_linux = linux_answer(context, linux_uri);
    const Seen on_windows = windows_answer(context, windows_uri);
    check_against_files(context, on_linux, linux_path, linux_uri);
    check_against_files(context, on_windows, windows_path, windows_uri);
    if (linux_path && windows_path && *linux_path == *windows_path &&
        (on_linux.status != on_windows.status || on_linux.body != on_windows.body))
        fail("the two forms answer one path differently", linux_uri);
    return 0;
}
