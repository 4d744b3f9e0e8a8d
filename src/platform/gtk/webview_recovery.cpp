// The main window's way back to the startup page when its page is lost: the web process that
// showed it ended (a crash, or the kernel killing it), or a page of the service failed to load
// (a network error, a TLS failure, a refused connection). The rules are PageRecovery's; this is
// the WebKit side.

#include <iostream>
#include <memory>
#include <string>

#include "platform/gtk/main_context.hpp"
#include "platform/gtk/webview_window.hpp"

namespace quorvane::platform::gtk {

namespace {

template <class F>
GCallback callback(F* function) {
    return reinterpret_cast<GCallback>(function);
}

// The startup page opened in its failed state (startup.js reads it).
constexpr const char* k_unavailable_fragment = "#unavailable";

// Failures that are no lost page: a load the page or the shell replaced with another, or a
// response the view hands elsewhere (a download).
bool replaced_or_handed_on(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

}  // namespace

struct WebViewWindow::RecoverySignals {
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (reason) {
                case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
                    return;  // ended on purpose
                case WEBKIT_WEB_PROCESS_CRASHED:
                case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
                    break;
            }
            std::cerr << "[window] the page's web process ended; back to the startup page\n";
            const auto step = self->m_recovery.web_process_ended(PageRecovery::Clock::now());
            // After WebKit's signal has returned.
            std::weak_ptr<WebViewWindow> weak = self->weak_from_this();
            post_to_main_context([weak, step] {
                if (auto window = weak.lock()) window->recover(step);
            });
        } catch (...) {
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* failing_uri, GError* error,
                                   gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            if (replaced_or_handed_on(error)) return FALSE;
            const std::string uri = failing_uri ? failing_uri : "";
            // A built-in page does not fail for want of the network; going back to it would loop.
            if (uri.starts_with(self->m_asset_scheme + ":")) return FALSE;
            self->m_load_failed = true;
            const auto step = self->m_recovery.page_failed();
            std::weak_ptr<WebViewWindow> weak = self->weak_from_this();
            post_to_main_context([weak, step] {
                if (auto window = weak.lock()) window->recover(step);
            });
            return TRUE;  // no error page of the engine's own
        } catch (...) {
            return FALSE;
        }
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (event) {
                case WEBKIT_LOAD_STARTED:
                    self->m_load_failed = false;
                    break;
                case WEBKIT_LOAD_REDIRECTED:
                case WEBKIT_LOAD_COMMITTED:
                    break;
                case WEBKIT_LOAD_FINISHED: {
                    const char* uri = webkit_web_view_get_uri(view);
                    const bool service_page = uri && !std::string(uri).starts_with(self->m_asset_scheme + ":");
                    if (service_page && !self->m_load_failed) {
                        self->m_recovery.page_loaded();
                        self->cancel_retry();
                    }
                    break;
                }
            }
        } catch (...) {
        }
    }
};

void WebViewWindow::watch_page_health() {
    g_signal_connect(m_view, "web-process-terminated", callback(&RecoverySignals::on_web_process_terminated), this);
    g_signal_connect(m_view, "load-failed", callback(&RecoverySignals::on_load_failed), this);
    g_signal_connect(m_view, "load-changed", callback(&RecoverySignals::on_load_changed), this);
}

void WebViewWindow::recover(RecoveryStep step) {
    if (!m_view) return;
    cancel_retry();
    open_startup_page(step.mode);
    if (!step.retry_after) return;
    auto* weak = new std::weak_ptr<WebViewWindow>(weak_from_this());
    m_retry_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(step.retry_after->count()),
        [](gpointer data) noexcept -> gboolean {
            try {
                if (auto self = static_cast<std::weak_ptr<WebViewWindow>*>(data)->lock()) {
                    self->m_retry_source = 0;
                    if (self->m_view) self->open_startup_page(StartupPageMode::Probe);
                }
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) noexcept { delete static_cast<std::weak_ptr<WebViewWindow>*>(data); });
}

void WebViewWindow::open_startup_page(StartupPageMode mode) {
    std::string uri = m_home_uri;  // the startup page at the asset origin's root
    switch (mode) {
        case StartupPageMode::Probe:
            break;
        case StartupPageMode::Unavailable:
            uri += k_unavailable_fragment;
            break;
    }
    load_own(uri);
}

void WebViewWindow::cancel_retry() {
    if (m_retry_source != 0) {
        g_source_remove(m_retry_source);
        m_retry_source = 0;
    }
}

}  // namespace quorvane::platform::gtk
