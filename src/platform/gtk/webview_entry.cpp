// The web-view module's entry point: GTK start-up, the web context with its data directories,
// the asset scheme for built-in pages, and window creation.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "platform/gtk/start_marks.hpp"
#include "platform/gtk/webview_module.hpp"
#include "platform/gtk/webview_window.hpp"
#include "platform/gtk/window_controls.hpp"

namespace quorvane::platform::gtk {

namespace {

// The display connection's socket, when the backend is one we know.
std::optional<int> display_socket(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return ConnectionNumber(gdk_x11_display_get_xdisplay(display));
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) return wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
    return std::nullopt;
}

// Watches the display's socket for its end, ahead of GDK's own event source: GDK ends the
// process (status 1) when it finds the connection gone, before any exit handling could run.
// This source is prepared and checked before GDK's (a higher priority), and once it is ready
// GLib neither prepares nor checks GDK's source in that iteration, so GDK never sees the end.
struct DisplayWatch {
    GSource source;
    int fd;
    WebViewHost* host;
    bool closed;

    static bool hung_up(const DisplayWatch& watch) {
        pollfd entry{.fd = watch.fd, .events = 0, .revents = 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    static gboolean prepare(GSource* source, gint* timeout) noexcept {
        *timeout = -1;
        return hung_up(*reinterpret_cast<DisplayWatch*>(source));
    }
    static gboolean check(GSource* source) noexcept { return hung_up(*reinterpret_cast<DisplayWatch*>(source)); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
        auto* watch = reinterpret_cast<DisplayWatch*>(source);
        if (watch->closed) return G_SOURCE_REMOVE;
        watch->closed = true;
        try {
            (void)watch->host->display_closed();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
};

GSourceFuncs g_display_watch_funcs = {
    .prepare = &DisplayWatch::prepare,
    .check = &DisplayWatch::check,
    .dispatch = &DisplayWatch::dispatch,
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

void watch_display(GdkDisplay* display, WebViewHost& host) {
    const auto fd = display_socket(display);
    if (!fd || *fd < 0) return;
    GSource* source = g_source_new(&g_display_watch_funcs, sizeof(DisplayWatch));
    auto* watch = reinterpret_cast<DisplayWatch*>(source);
    watch->fd = *fd;
    watch->host = &host;
    watch->closed = false;
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "quorvane display watch");
    g_source_attach(source, nullptr);
    g_source_unref(source);  // the context keeps it
}

#ifdef GDK_WINDOWING_X11
WebViewHost* g_x_connection_host = nullptr;

// The watch above sees the end only between dispatches. Any other dispatch that touches the
// display (a paint, a flush) can meet the lost connection first, and GDK's handler then ends the
// process with status 1 before the exit path ran. This handler takes that meeting as the same
// end of the session; Xlib lets no I/O error handler return, so the run ends here.
int on_x_connection_lost(Display*) noexcept {
    int status = 0;
    try {
        if (g_x_connection_host != nullptr) status = g_x_connection_host->display_closed();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(status);
}
#endif

void watch_x_connection(GdkDisplay* display, WebViewHost& host) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(display)) return;
    g_x_connection_host = &host;
    XSetIOErrorHandler(&on_x_connection_lost);  // after GDK has set its own, at the display's opening
#else
    (void)display;
    (void)host;
#endif
}

class GtkWebViewModule final : public WebViewModule {
public:
    GtkWebViewModule(WebViewHost& host, WebViewSettings settings)
        : m_host(host), m_settings(std::move(settings)), m_main_thread(std::this_thread::get_id()) {}

    ~GtkWebViewModule() override {
        m_windows.clear();
        if (m_context) g_object_unref(m_context);
    }
    GtkWebViewModule(const GtkWebViewModule&) = delete;
    GtkWebViewModule& operator=(const GtkWebViewModule&) = delete;

    [[nodiscard]] Result<> start() {
        start_mark("toolkit-starting");
        if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error{"cannot open a display"});
        start_mark("toolkit-ready");
        watch_display(gdk_display_get_default(), m_host);
        watch_x_connection(gdk_display_get_default(), m_host);
        m_renderer = gl_renderer(g_getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
        if (!m_settings.identifier.empty()) gtk_window_set_default_icon_name(m_settings.identifier.c_str());
        start_mark("display-watched");
        return {};
    }

    Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
        if (std::this_thread::get_id() != m_main_thread)
            return std::unexpected(Error{"windows are created on the main thread"});
        auto window =
            WebViewWindow::create(m_host, [this] { return web_context(); }, m_settings, m_renderer, std::move(request),
                                  m_main_thread);
        if (!window) return std::unexpected(window.error());
        m_windows.push_back(*window);  // the widgets' signal handlers point at it
        return std::shared_ptr<Window>(*window);
    }

    GAppLaunchContext* new_launch_context() override {
        if (std::this_thread::get_id() != m_main_thread) return nullptr;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return nullptr;
        return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }

private:
    // The web context, made when the first window needs it: after that window is on screen,
    // since making it is the engine's longest step on this thread (bench/README.md).
    WebKitWebContext* web_context() {
        if (m_context) return m_context;
        // The web view's own storage (cookies, caches), per application identifier.
        char* data = g_build_filename(g_get_user_data_dir(), m_settings.identifier.c_str(), nullptr);
        char* cache = g_build_filename(g_get_user_cache_dir(), m_settings.identifier.c_str(), nullptr);
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data, "base-cache-directory", cache, nullptr);
        char* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free(cookies);
        g_free(cache);
        g_free(data);
        start_mark("website-data-ready");
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        start_mark("web-context-created");
        g_object_unref(manager);

        // Every web process loads the bridge's extension with this run's key.
        g_signal_connect(m_context, "initialize-web-extensions", G_CALLBACK(&on_initialize_web_extensions), this);

        webkit_web_context_register_uri_scheme(m_context, m_settings.asset_scheme.c_str(), &on_asset_request,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, m_settings.asset_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, m_settings.asset_scheme.c_str());
        // Only the shell's own documents (of this scheme) may load or show its files: a frame
        // of a page could otherwise tell it runs in the shell, and which files it has.
        webkit_security_manager_register_uri_scheme_as_display_isolated(security, m_settings.asset_scheme.c_str());

        if (!m_settings.languages.empty()) {
            std::vector<const char*> languages;
            for (const auto& language : m_settings.languages) languages.push_back(language.c_str());
            languages.push_back(nullptr);
            webkit_web_context_set_preferred_languages(m_context, languages.data());
        }
        // Text fields mark misspelt words in the user's languages (the system's dictionaries);
        // with none named, the spell checker takes the locale's.
        webkit_web_context_set_spell_checking_enabled(m_context, TRUE);
        if (const auto names = spelling_languages(m_settings.languages); !names.empty()) {
            std::vector<const char*> languages;
            for (const auto& name : names) languages.push_back(name.c_str());
            languages.push_back(nullptr);
            webkit_web_context_set_spell_checking_languages(m_context, languages.data());
        }
        return m_context;
    }

    static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) noexcept {
        start_mark("web-process-starting");
        const auto& settings = static_cast<GtkWebViewModule*>(data)->m_settings;
        webkit_web_context_set_web_extensions_directory(context, settings.web_extension_directory.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            context, g_variant_new(k_bridge_start_type, settings.bridge_key.c_str(), settings.asset_scheme.c_str()));
    }

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
        auto* self = static_cast<GtkWebViewModule*>(data);
        try {
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            AssetReply reply = self->m_host.asset(uri ? uri : "");
            GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
            g_object_unref(stream);
            webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
            webkit_uri_scheme_response_set_content_type(response, reply.mime_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : reply.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
        } catch (...) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "built-in page unavailable");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }

    WebViewHost& m_host;
    WebViewSettings m_settings;
    const std::thread::id m_main_thread;
    WebKitWebContext* m_context = nullptr;
    GlRenderer m_renderer = GlRenderer::Hardware;
    std::vector<std::shared_ptr<WebViewWindow>> m_windows;
};

}  // namespace

}  // namespace quorvane::platform::gtk

extern "C" __attribute__((visibility("default"))) quorvane::platform::gtk::WebViewModule*
quorvane_webview_module_open(int version, quorvane::platform::gtk::WebViewHost* host,
                             const quorvane::platform::gtk::WebViewSettings* settings,
                             std::string* error) noexcept {
    using namespace quorvane::platform::gtk;
    try {
        if (version != k_webview_module_version) {
            if (error) *error = "the web view module does not match this program";
            return nullptr;
        }
        auto module = std::make_unique<GtkWebViewModule>(*host, *settings);
        if (auto started = module->start(); !started) {
            if (error) *error = started.error().message;
            return nullptr;
        }
        return module.release();
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
    } catch (...) {
        if (error) *error = "the web view module failed to start";
    }
    return nullptr;
}

// The entry's signature must be the one the program calls.
[[maybe_unused]] static constexpr quorvane::platform::gtk::WebViewModuleEntry k_entry_signature =
    &quorvane_webview_module_open;
