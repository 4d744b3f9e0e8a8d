#include "platform/gtk/opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/glib_ownership.hpp"
#include "url/url.hpp"

namespace quorvane::platform::gtk {
namespace {

using AppInfoPtr = ObjectPtr<GAppInfo>;
using ContextPtr = ObjectPtr<GAppLaunchContext>;

// The default handler of `uri`: the scheme's, else (file: URIs and the like) the file's.
AppInfoPtr default_handler(const std::string& uri, GError** error) {
    char* scheme = g_uri_parse_scheme(uri.c_str());
    AppInfoPtr handler(scheme && *scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr);
    g_free(scheme);
    if (handler) return handler;
    GFile* file = g_file_new_for_uri(uri.c_str());
    handler.reset(g_file_query_default_handler(file, nullptr, error));
    g_object_unref(file);
    return handler;
}

// The context the handler is started with: the display's environment, plus the display's
// startup id for a handler that takes one, as DESKTOP_STARTUP_ID (X11) and as
// XDG_ACTIVATION_TOKEN (Wayland); GLib before 2.76 sets only the first. The display's context
// is asked for its id once, here: the context handed to GLib has none of its own, so no
// second startup sequence or token is made.
ContextPtr launch_context_for(GAppLaunchContext* display, GAppInfo* handler, const std::string& uri,
                              std::optional<std::string>& startup_id) {
    ContextPtr launch(g_app_launch_context_new());
    if (!display) return launch;
    char** environment = g_app_launch_context_get_environment(display);
    for (char** entry = environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string name(text.substr(0, equals));
        g_app_launch_context_setenv(launch.get(), name.c_str(), *entry + equals + 1);
    }
    g_strfreev(environment);
    const bool takes_startup_id = G_IS_DESKTOP_APP_INFO(handler) &&
                                  g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(handler), "StartupNotify");
    if (!takes_startup_id) return launch;
    GList* files = g_list_prepend(nullptr, g_file_new_for_uri(uri.c_str()));
    char* id = g_app_launch_context_get_startup_notify_id(display, handler, files);
    g_list_free_full(files, g_object_unref);
    if (id && *id) {
        g_app_launch_context_setenv(launch.get(), "DESKTOP_STARTUP_ID", id);
        g_app_launch_context_setenv(launch.get(), "XDG_ACTIVATION_TOKEN", id);
        startup_id = id;
    }
    g_free(id);
    return launch;
}

}  // namespace

Result<> GioOpener::open_url(std::string_view text) {
    // Hand over the parsed serialisation, never the raw text: it has no surrounding spaces, no
    // tabs or newlines, and every character outside the URL code points percent-encoded.
    const auto parsed = url::Url::parse(text);
    if (!parsed) return std::unexpected(Error{"not a URL"});
    const std::string uri = parsed->href();

    // GIO looks up the default handler for the scheme (mimeapps.list, x-scheme-handler/...) and
    // starts it detached (or activates it over D-Bus); it does not wait for the handler to end.
    GError* raw_error = nullptr;
    AppInfoPtr handler = default_handler(uri, &raw_error);
    ErrorPtr error(raw_error);
    if (!handler) {
        return std::unexpected(Error{std::string("could not open the URL: ") +
                                     (error ? error->message : "no handler")});
    }
    ContextPtr display(m_launch_context ? m_launch_context() : nullptr);
    std::optional<std::string> startup_id;
    ContextPtr launch = launch_context_for(display.get(), handler.get(), uri, startup_id);
    GList* uris = g_list_prepend(nullptr, const_cast<char*>(uri.c_str()));
    raw_error = nullptr;
    const gboolean launched = g_app_info_launch_uris(handler.get(), uris, launch.get(), &raw_error);
    g_list_free(uris);
    error.reset(raw_error);
    if (!launched) {
        // The desktop stops waiting for a window that will not come.
        if (display && startup_id) g_app_launch_context_launch_failed(display.get(), startup_id->c_str());
        return std::unexpected(Error{std::string("could not open the URL: ") +
                                     (error ? error->message : "no handler")});
    }
    return {};
}

}  // namespace quorvane::platform::gtk
