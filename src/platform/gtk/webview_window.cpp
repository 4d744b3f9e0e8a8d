#include "platform/gtk/webview_window.hpp"

#include "platform/file_names.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/main_context.hpp"
#include "platform/gtk/start_marks.hpp"
#include "platform/gtk/startup_background.hpp"

#include <exception>
#include <functional>
#include <iostream>
#include <utility>

namespace quorvane::platform::gtk {

namespace {

template <class F>
GCallback callback(F* function) {
    return reinterpret_cast<GCallback>(function);
}

Error closed() { return Error{"the window has been closed"}; }

// A URI without its fragment: a document is the same whatever part of it is shown.
std::string_view document_of(const char* uri) {
    std::string_view text = uri ? uri : "";
    return text.substr(0, text.find('#'));
}

// The text of a URI WebKit gives, which may be none.
std::string_view text_of(const char* uri) { return uri ? uri : ""; }

// Whether a back/forward move to `uri` would lead to a history entry the rules refused: the
// list's entries are top-level documents, and one of them at `uri` that the rules refuse is a
// document that committed without a response to decide on and was left at once. Moving to it
// again (a frame's history.forward(), with no input) would only repeat the way back.
template <class Allows>
bool leads_to_refused_entry(WebKitWebView* view, const char* uri, Allows allows) {
    if (!uri || allows(uri)) return false;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    const std::string_view target = document_of(uri);
    auto holds_target = [&](GList* items) {
        bool found = false;
        for (GList* item = items; item && !found; item = item->next)
            found = document_of(webkit_back_forward_list_item_get_uri(
                        WEBKIT_BACK_FORWARD_LIST_ITEM(item->data))) == target;
        g_list_free(items);
        return found;
    };
    // While the move is decided, the list already stands at its entry.
    WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list);
    return (current && document_of(webkit_back_forward_list_item_get_uri(current)) == target) ||
           holds_target(webkit_back_forward_list_get_forward_list(list)) ||
           holds_target(webkit_back_forward_list_get_back_list(list));
}

}  // namespace

// GTK and WebKit signal handlers: noexcept, and nothing escapes them.
struct WebViewWindow::Signals {
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (type) {
                case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                    // WebKit does not say here which frame a navigation is for, and frames are
                    // never asked: every navigation goes ahead to its response, where the main
                    // frame's document is decided (and, for a document with no response, at
                    // its commit). A move through history to an entry the rules refused does
                    // not: that document was left already.
                    auto* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD &&
                        leads_to_refused_entry(self->m_view,
                                               webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                               [self](const char* uri) {
                                                   return self->m_rules.allows(uri, NavigationInitiator::Page);
                                               })) {
                        webkit_policy_decision_ignore(decision);
                        return TRUE;
                    }
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
                case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                    auto* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                    // Never a window of WebKit's own; the handler decides what happens instead.
                    webkit_policy_decision_ignore(decision);
                    self->request_new_window(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
                    return TRUE;
                }
                case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                    // The main frame's next document: both what was asked for (after any
                    // redirects) and what answered must be the startup page or the service's.
                    const char* requested =
                        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                    const char* answered =
                        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
                    const auto from = self->m_rules.initiator_of(text_of(requested));
                    if (self->m_rules.allows(text_of(requested), from) && self->m_rules.allows(text_of(answered), from))
                        return FALSE;
                    webkit_policy_decision_ignore(decision);
                    // Refused while a refused document shows (the way back from one led off
                    // the rules): the startup page, rather than a blank page with no rights.
                    if (!self->m_rules.committed()) self->leave_refused_document(RefusedDocumentExit::StartupPage);
                    return TRUE;
                }
            }
        } catch (...) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            if (action)
                self->request_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                         webkit_navigation_action_is_user_gesture(action) != FALSE);
        } catch (...) {
        }
        return nullptr;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (event) {
                case WEBKIT_LOAD_STARTED:
                case WEBKIT_LOAD_REDIRECTED:
                    break;
                case WEBKIT_LOAD_COMMITTED: {
                    // The document now shown; before this, the view's URI is a navigation in flight.
                    switch (self->m_rules.commit(text_of(webkit_web_view_get_uri(view)))) {
                        case DocumentRules::Commit::Kept:
                            break;
                        case DocumentRules::Commit::Refused:
                            // A document that had no response to decide on (about:blank,
                            // about:srcdoc, which WebKit does not say are for the main frame
                            // before they commit), or one restored from the back/forward cache:
                            // it gets no rights and does not stay.
                            self->leave_refused_document(RefusedDocumentExit::Back);
                            break;
                    }
                    break;
                }
                case WEBKIT_LOAD_FINISHED:
                    self->m_host.window_event(self->label(), WindowEvent::Kind::PageLoaded);
                    break;
            }
        } catch (...) {
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                                   gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            // A page the rules refuse gets no error page of WebKit's either (it would commit
            // under that page's URL): the document before it stays.
            if (!self->m_rules.allows(text_of(uri))) return TRUE;
        } catch (...) {
            return TRUE;
        }
        return FALSE;
    }

    static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) noexcept {
        // One input event lets the page act on one request that needs the user.
        auto* self = static_cast<WebViewWindow*>(data);
        ++self->m_inputs;
        self->m_input_unused = true;
        return FALSE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            if (webkit_download_get_web_view(download) != self->m_view) return;
            auto* weak = new std::weak_ptr<WebViewWindow>(self->weak_from_this());
            g_signal_connect_data(download, "decide-destination", callback(&Signals::on_decide_destination), weak,
                                  [](gpointer owned, GClosure*) noexcept {
                                      delete static_cast<std::weak_ptr<WebViewWindow>*>(owned);
                                  },
                                  GConnectFlags{});
        } catch (...) {
            webkit_download_cancel(download);
        }
    }

    static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) noexcept {
        try {
            auto self = static_cast<std::weak_ptr<WebViewWindow>*>(data)->lock();
            if (self && self->ask_where_to_save(download, suggested ? suggested : "")) return TRUE;
        } catch (...) {
        }
        webkit_download_cancel(download);
        return TRUE;
    }

    static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            self->finish_saving(dialog, response == GTK_RESPONSE_ACCEPT);
        } catch (...) {
        }
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
        // Pages show notifications through the shell's commands; a permission the web view
        // cannot honour is not granted.
        if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        return FALSE;
    }

    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            if (std::string_view(webkit_user_message_get_name(message)) != k_bridge_channel) return FALSE;
            self->answer_bridge_requests(message);
        } catch (...) {
            std::cerr << "[bridge] a page message could not be handled\n";
        }
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            self->m_host.window_event(self->label(), WindowEvent::Kind::CloseRequested);
        } catch (...) {
        }
        return FALSE;  // let GTK destroy the window
    }

    static void on_destroy(GtkWidget*, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            self->forget_widgets();
            self->m_host.window_destroyed(self->label());
        } catch (...) {
        }
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            self->m_host.window_event(self->label(), event->in ? WindowEvent::Kind::Focused
                                                               : WindowEvent::Kind::Unfocused);
        } catch (...) {
        }
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            const bool resized = event->width != self->m_width || event->height != self->m_height;
            const bool moved = event->x != self->m_x || event->y != self->m_y;
            self->m_width = event->width;
            self->m_height = event->height;
            self->m_x = event->x;
            self->m_y = event->y;
            if (resized) self->m_host.window_event(self->label(), WindowEvent::Kind::Resized);
            if (moved) self->m_host.window_event(self->label(), WindowEvent::Kind::Moved);
        } catch (...) {
        }
        return FALSE;
    }
};

WebViewWindow::WebViewWindow(WebViewHost& host, WindowConfig config, std::thread::id main_thread)
    : m_host(host),
      m_config(std::move(config)),
      m_main_thread(main_thread),
      m_rules([&host](std::string_view text) { return host.parse_url(text); }, m_config.on_navigation,
              m_config.on_new_window) {}

WebViewWindow::~WebViewWindow() {
    cancel_retry();
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
    forget_widgets();
}

Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(WebViewHost& host,
                                                             const std::function<WebKitWebContext*()>& web_context,
                                                             const WebViewSettings& settings, GlRenderer renderer,
                                                             WebViewWindowRequest request,
                                                             std::thread::id main_thread) {
    std::shared_ptr<WebViewWindow> self(new WebViewWindow(host, std::move(request.config), main_thread));
    const auto& config = self->m_config;

    // On screen in the startup page's colour first, before the web engine starts (its context,
    // its web process) and the startup page loads.
    self->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!config.title.empty()) gtk_window_set_title(GTK_WINDOW(self->m_window), config.title.c_str());
    if (config.inner_size.width > 0 && config.inner_size.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(self->m_window), static_cast<gint>(config.inner_size.width),
                                    static_cast<gint>(config.inner_size.height));
    show_in_startup_background(self->m_window);
    WebKitWebContext* context = web_context();

    // Page commands arrive as user messages from the shell's web-process extension, which
    // gives only the top-level document a way to send them.
    self->m_content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(self->m_content, script);
        webkit_user_script_unref(script);
    };
    for (const auto& source : request.platform_scripts) add_script(source);
    for (const auto& source : config.page_scripts) add_script(source);

    WebKitSettings* view_settings = webkit_settings_new();
    // Every scripted window.open reaches the new-window handler (which never opens one),
    // rather than being dropped by the pop-up blocker first.
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
    // GL compositing on a CPU rasteriser costs start-up time and memory and gains nothing
    // (bench/README.md); pages that need GL (WebGL) still get it for their own drawing.
    if (renderer == GlRenderer::Software)
        webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", self->m_content,
                                                "settings", view_settings, nullptr));
    g_object_unref(view_settings);

    self->m_controls = std::make_unique<WindowControls>(GTK_WINDOW(self->m_window), self->m_view);
    paint_startup_background(self->m_view);
    watch_start_marks(self->m_window, self->m_view);

    auto* raw = self.get();
    g_signal_connect(self->m_view, "decide-policy", callback(&Signals::on_decide_policy), raw);
    g_signal_connect(self->m_view, "create", callback(&Signals::on_create), raw);
    g_signal_connect(self->m_view, "load-changed", callback(&Signals::on_load_changed), raw);
    g_signal_connect(self->m_view, "load-failed", callback(&Signals::on_load_failed), raw);
    g_signal_connect(self->m_view, "user-message-received", callback(&Signals::on_user_message), raw);
    g_signal_connect(self->m_view, "permission-request", callback(&Signals::on_permission_request), raw);
    g_signal_connect(self->m_view, "button-press-event", callback(&Signals::on_user_input), raw);
    g_signal_connect(self->m_view, "key-press-event", callback(&Signals::on_user_input), raw);
    g_signal_connect(self->m_view, "touch-event", callback(&Signals::on_user_input), raw);
    self->m_context = WEBKIT_WEB_CONTEXT(g_object_ref(context));
    g_signal_connect(self->m_context, "download-started", callback(&Signals::on_download_started), raw);
    g_signal_connect(self->m_window, "delete-event", callback(&Signals::on_delete), raw);
    g_signal_connect(self->m_window, "destroy", callback(&Signals::on_destroy), raw);
    g_signal_connect(self->m_window, "focus-in-event", callback(&Signals::on_focus), raw);
    g_signal_connect(self->m_window, "focus-out-event", callback(&Signals::on_focus), raw);
    g_signal_connect(self->m_window, "configure-event", callback(&Signals::on_configure), raw);
    self->m_asset_scheme = settings.asset_scheme;
    self->watch_page_health();

    self->m_home_uri = request.initial_uri;
    self->load_own(self->m_home_uri);
    gtk_widget_show_all(self->m_window);
    return self;
}

void WebViewWindow::forget_widgets() {
    if (m_save_dialog) finish_saving(GTK_NATIVE_DIALOG(m_save_dialog), false);
    if (m_context) {
        g_signal_handlers_disconnect_by_data(m_context, this);
        g_object_unref(m_context);
        m_context = nullptr;
    }
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content, this);
        g_object_unref(m_content);
        m_content = nullptr;
    }
    m_window = nullptr;
    m_view = nullptr;
}

void WebViewWindow::load_own(const std::string& uri) {
    m_rules.shell_navigates(uri);
    webkit_web_view_load_uri(m_view, uri.c_str());
}

void WebViewWindow::leave_refused_document(RefusedDocumentExit exit) {
    // After WebKit's signal has returned. Going back restores the page that was left (from the
    // back/forward cache, in-page state and all, where the engine kept it; else it loads again)
    // when that page passes the rules; otherwise the startup page finds the service again.
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    post_to_main_context([weak, exit] {
        auto self = weak.lock();
        if (!self || !self->m_view) return;
        webkit_web_view_stop_loading(self->m_view);
        switch (exit) {
            case RefusedDocumentExit::Back: {
                WebKitBackForwardListItem* back =
                    webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(self->m_view));
                if (back && self->m_rules.allows(text_of(webkit_back_forward_list_item_get_uri(back)),
                                                 NavigationInitiator::Page)) {
                    webkit_web_view_go_back(self->m_view);
                    return;
                }
                break;
            }
            case RefusedDocumentExit::StartupPage:
                break;
        }
        self->load_own(self->m_home_uri);
    });
}

bool WebViewWindow::ask_where_to_save(WebKitDownload* download, const std::string& suggested) {
    // The rule is the download gate's: a download that a page or frame starts behind the
    // user's back is cancelled.
    if (!m_window) return false;
    const auto front = gtk_window_is_active(GTK_WINDOW(m_window)) ? WindowInFront::Yes : WindowInFront::No;
    // An input that a new window has acted on is spent for downloads too, and the reverse.
    const auto latest = m_input_unused ? std::optional(m_inputs) : std::nullopt;
    if (!m_downloads.may_ask(front, latest)) return false;
    m_input_unused = false;
    m_save_dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(m_save_dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(m_save_dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, plain_file_name(suggested).c_str());
    m_saving = WEBKIT_DOWNLOAD(g_object_ref(download));
    g_signal_connect(m_save_dialog, "response", callback(&Signals::on_save_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_save_dialog));
    return true;
}

void WebViewWindow::finish_saving(GtkNativeDialog* dialog, bool accepted) {
    if (!m_saving || dialog != GTK_NATIVE_DIALOG(m_save_dialog)) return;
    WebKitDownload* download = std::exchange(m_saving, nullptr);
    m_save_dialog = nullptr;
    m_downloads.answered();
    GFile* file = accepted ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)) : nullptr;
    if (file) {
        char* uri = g_file_get_uri(file);
        // The dialog has asked before replacing a file.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        g_object_unref(file);
    } else {
        webkit_download_cancel(download);
    }
    g_object_unref(download);
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
}

bool WebViewWindow::take_user_input() { return std::exchange(m_input_unused, false); }

void WebViewWindow::request_new_window(const char* uri, bool user_gesture) {
    // Only the user opens windows, and one input event opens at most one.
    auto requested = m_rules.new_window_target(text_of(uri), user_gesture && take_user_input());
    if (!requested) return;
    // After WebKit's signal has returned: the handler may navigate this very view.
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    post_to_main_context([weak, to = std::move(*requested)] {
        if (auto self = weak.lock()) self->m_rules.run_new_window(to);
    });
}

Result<> WebViewWindow::on_main(std::function<void(WebViewWindow&)> operation) {
    if (on_main_thread()) {
        if (!m_window) return std::unexpected(closed());
        operation(*this);
        return {};
    }
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    post_to_main_context([weak, op = std::move(operation)] {
        if (auto self = weak.lock(); self && self->m_window) op(*self);
    });
    return {};
}

Result<> WebViewWindow::show() {
    return on_main([](WebViewWindow& self) { gtk_widget_show(self.m_window); });
}

Result<> WebViewWindow::set_focus() {
    return on_main([](WebViewWindow& self) {
        // A token from the desktop (a notification click) lets the compositor raise us.
        if (auto token = self.m_host.take_activation_token())
            gtk_window_set_startup_id(GTK_WINDOW(self.m_window), token->c_str());
        gtk_window_present(GTK_WINDOW(self.m_window));
    });
}

Result<> WebViewWindow::unminimize() {
    return on_main([](WebViewWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.m_window)); });
}

Result<bool> WebViewWindow::is_focused() const {
    if (!on_main_thread()) return std::unexpected(Error{"window queries are answered on the main thread"});
    if (!m_window) return std::unexpected(closed());
    return gtk_window_is_active(GTK_WINDOW(m_window)) != FALSE;
}

Result<url::Url> WebViewWindow::current_url() const {
    if (!on_main_thread()) return std::unexpected(Error{"window queries are answered on the main thread"});
    if (!m_window) return std::unexpected(closed());
    if (!m_rules.committed()) return std::unexpected(Error{"no page has been committed yet"});
    return *m_rules.committed();
}

Result<> WebViewWindow::navigate(const url::Url& to) {
    return on_main([href = to.href()](WebViewWindow& self) { self.load_own(href); });
}

Result<> WebViewWindow::eval(std::string_view script) {
    return on_main([source = std::string(script)](WebViewWindow& self) {
        webkit_web_view_evaluate_javascript(self.m_view, source.data(), static_cast<gssize>(source.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace quorvane::platform::gtk
