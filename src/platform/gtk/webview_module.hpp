#pragma once
// The seam between the program, which links GLib/GIO only and decides uniqueness, and the
// web-view module (GTK 3 + WebKitGTK), which the program opens with dlopen once it knows it
// is the primary copy. A second launch therefore never pays for loading the web engine.
//
// Only abstract classes and plain data cross the seam: the module calls the program through
// WebViewHost's virtual functions and links nothing of the program's own code (it is linked
// with --no-undefined), so no stateful code exists twice. URL parsing, the bridge protocol,
// the access policy and asset lookup stay in the program.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/run_event.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

using GAppLaunchContext = struct _GAppLaunchContext;

namespace quorvane::platform::gtk {

// Bumped whenever anything in this header changes shape.
inline constexpr int k_webview_module_version = 8;
// The module's one exported symbol, of type WebViewModuleEntry.
inline constexpr const char* k_webview_module_entry = "quorvane_webview_module_open";
// The module's file name, found next to the program or in its library directory.
inline constexpr const char* k_webview_module_file = "quorvane-shell-webview.so";

// A built-in file as the asset scheme answers it.
struct AssetReply {
    unsigned status = 404;
    std::string mime_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one bridge message. The program calls send() exactly once, on the main thread.
class BridgeReply {
public:
    virtual ~BridgeReply() = default;
    // `text` is the JSON reply the page-side bridge reads.
    virtual void send(std::string text) = 0;
};

// What the module's windows ask of the program, besides their events; every call is made on
// the main thread.
class WebViewHost : public WebViewEvents {
public:
    // WHATWG URL parsing; nothing when `text` is no URL.
    [[nodiscard]] virtual std::optional<url::Url> parse_url(std::string_view text) const = 0;
    // The reply to a request for `uri` under the asset scheme.
    [[nodiscard]] virtual AssetReply asset(std::string_view uri) const = 0;
    // A request of the web-process extension (bridge_protocol.hpp) from a page of the window
    // `label`, whose committed top-level document is `committed` (nothing before the first
    // commit or for a refused document). `document` numbers that commit: no two commits of the
    // run share a number.
    virtual void bridge_message(const std::string& label, const std::optional<url::Url>& committed,
                                std::uint64_t document, std::string text,
                                std::unique_ptr<BridgeReply> reply) = 0;
    // A token from the desktop to raise a window with (Wayland activation, X11 startup id).
    [[nodiscard]] virtual std::optional<std::string> take_activation_token() = 0;
    // The display server has gone (the desktop session is ending). GTK would end the process
    // at its next touch of the display, so the program ends the run here: when this returns,
    // the loop must not be iterated again, and the module touches the display no more. Answers
    // the status the run ends with, for a module that has to end the process itself.
    virtual int display_closed() = 0;
};

// Settings of the module for the whole run.
struct WebViewSettings {
    std::string identifier;            // names the web view's data and cache directories
    std::string asset_scheme;          // the custom scheme of built-in pages
    std::string bridge_key;            // the per-run key the web-process extension adds to requests
    std::string web_extension_directory;  // where the web-process extension is (bridge_protocol.hpp)
    std::vector<std::string> languages;  // preferred languages; empty keeps WebKit's default
};

// The module's web view: windows (their platform scripts run in the main world), and
class WebViewModule : public WebView {
public:
    // a new launch context of the windows' display (the caller owns the reference), for
    // starting another program, such as the system browser: the desktop then gives that
    // program a startup id or activation token so it may take the focus. Main thread only;
    // null when there is none.
    [[nodiscard]] virtual GAppLaunchContext* new_launch_context() = 0;
};

// Opens the module: initialises GTK on the calling (main) thread and the web context. On
// failure returns null and sets `*error`. The program owns the returned object.
using WebViewModuleEntry = WebViewModule* (*)(int version, WebViewHost* host,
                                              const WebViewSettings* settings, std::string* error);

}  // namespace quorvane::platform::gtk
