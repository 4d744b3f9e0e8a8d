#include "platform/gtk/webview_window.hpp"

#include "platform/gtk/main_context.hpp"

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

// One bridge message's WebKit reply, answered with JSON text in the page's JS context.
class ScriptReply final : public BridgeReply {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~ScriptReply() override {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    void send(std::string text) override {
        if (m_sent) return;
        m_sent = true;
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    bool m_sent = false;
};

}  // namespace

// GTK and WebKit signal handlers: noexcept, and nothing escapes them.
struct WebViewWindow::Signals {
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (type) {
                case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                    auto* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                    if (self->allows_navigation(uri))
                        webkit_policy_decision_use(decision);
                    else
                        self->decide_refused(decision, action, uri);
                    return TRUE;
                }
                case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                    auto* action = webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                    // Never a window of WebKit's own; the handler decides what happens instead.
                    webkit_policy_decision_ignore(decision);
                    self->request_new_window(uri);
                    return TRUE;
                }
                case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                    return FALSE;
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
            if (action) self->request_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        } catch (...) {
        }
        return nullptr;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            switch (event) {
                case WEBKIT_LOAD_STARTED:
                    self->m_provisional = true;
                    break;
                case WEBKIT_LOAD_REDIRECTED:
                    break;
                case WEBKIT_LOAD_COMMITTED: {
                    self->m_provisional = false;
                    // The document now shown; before this, the view's URI is a navigation in flight.
                    const char* uri = webkit_web_view_get_uri(view);
                    self->m_committed = self->m_host.parse_url(uri ? uri : "");
                    break;
                }
                case WEBKIT_LOAD_FINISHED:
                    self->m_provisional = false;
                    self->m_host.window_event(self->label(), WindowEvent::Kind::PageLoaded);
                    break;
            }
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

    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) noexcept {
        auto* self = static_cast<WebViewWindow*>(data);
        try {
            auto answer = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
            std::string text;
            if (jsc_value_is_string(value)) {
                char* raw = jsc_value_to_string(value);
                if (raw) text = raw;
                g_free(raw);
            }
            self->m_host.bridge_message(self->label(), self->m_committed, std::move(text), std::move(answer));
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
    : m_host(host), m_config(std::move(config)), m_main_thread(main_thread) {}

WebViewWindow::~WebViewWindow() {
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
    forget_widgets();
}

Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(WebViewHost& host, WebKitWebContext* context,
                                                             const WebViewSettings& settings,
                                                             WebViewWindowRequest request,
                                                             std::thread::id main_thread) {
    std::shared_ptr<WebViewWindow> self(new WebViewWindow(host, std::move(request.config), main_thread));
    const auto& config = self->m_config;

    self->m_content = webkit_user_content_manager_new();
    const std::string detailed = "script-message-with-reply-received::" + settings.bridge_channel;
    g_signal_connect(self->m_content, detailed.c_str(), callback(&Signals::on_bridge_message), self.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            self->m_content, settings.bridge_channel.c_str(), nullptr))
        return std::unexpected(Error{"cannot register the page bridge"});
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          nullptr, nullptr);
        webkit_user_content_manager_add_script(self->m_content, script);
        webkit_user_script_unref(script);
    };
    for (const auto& source : request.platform_scripts) add_script(source);
    for (const auto& source : config.page_scripts) add_script(source);

    WebKitSettings* view_settings = webkit_settings_new();
    // Every scripted window.open reaches the new-window handler (which never opens one),
    // rather than being dropped by the pop-up blocker first.
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
    self->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", self->m_content,
                                                "settings", view_settings, nullptr));
    g_object_unref(view_settings);

    self->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!config.title.empty()) gtk_window_set_title(GTK_WINDOW(self->m_window), config.title.c_str());
    if (config.inner_size.width > 0 && config.inner_size.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(self->m_window), static_cast<gint>(config.inner_size.width),
                                    static_cast<gint>(config.inner_size.height));
    gtk_container_add(GTK_CONTAINER(self->m_window), GTK_WIDGET(self->m_view));

    auto* raw = self.get();
    g_signal_connect(self->m_view, "decide-policy", callback(&Signals::on_decide_policy), raw);
    g_signal_connect(self->m_view, "create", callback(&Signals::on_create), raw);
    g_signal_connect(self->m_view, "load-changed", callback(&Signals::on_load_changed), raw);
    g_signal_connect(self->m_view, "permission-request", callback(&Signals::on_permission_request), raw);
    g_signal_connect(self->m_window, "delete-event", callback(&Signals::on_delete), raw);
    g_signal_connect(self->m_window, "destroy", callback(&Signals::on_destroy), raw);
    g_signal_connect(self->m_window, "focus-in-event", callback(&Signals::on_focus), raw);
    g_signal_connect(self->m_window, "focus-out-event", callback(&Signals::on_focus), raw);
    g_signal_connect(self->m_window, "configure-event", callback(&Signals::on_configure), raw);

    webkit_web_view_load_uri(self->m_view, request.initial_uri.c_str());
    gtk_widget_show_all(self->m_window);
    return self;
}

void WebViewWindow::forget_widgets() {
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content, this);
        g_object_unref(m_content);
        m_content = nullptr;
    }
    m_window = nullptr;
    m_view = nullptr;
}

bool WebViewWindow::allows_navigation(const char* uri) const {
    auto to = m_host.parse_url(uri ? uri : "");
    if (!to) return false;  // what the URL parser cannot read goes nowhere
    if (!m_config.on_navigation) return true;
    return m_config.on_navigation(*to) == NavigationDecision::Allow;
}

namespace {

constexpr const char* k_frame_world = "quorvane-frames";
constexpr unsigned k_frame_answer_ms = 1000;

// The URLs that the frame elements of the page ask for (through every frame the page can
// reach), one a line: a serialised URL holds no line break. Run in a script world of its own,
// so the page's scripts cannot change what it sees.
constexpr const char* k_frame_sources_script = R"JS((() => {
  const sources = [];
  const walk = (doc) => {
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      if (frame.src) sources.push(frame.src);
      try { if (frame.contentDocument) walk(frame.contentDocument); } catch (e) {}
    }
  };
  walk(document);
  return sources.join('\n');
})())JS";

std::string without_fragment(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

struct FrameQuery {
    WebKitPolicyDecision* decision;
    std::string uri;
    guint timeout = 0;
    bool decided = false;
    void decide(bool frame) {
        if (decided) return;
        decided = true;
        if (frame)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
    }
    ~FrameQuery() { g_object_unref(decision); }
};

}  // namespace

void WebViewWindow::decide_refused(WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                                   const char* uri) {
    std::string target = uri ? uri : "";
    // WebKitGTK 2.50 does not say whether a navigation is the main frame's or a frame's, and
    // only the main frame's are the handler's to decide. So: a main frame never loads
    // about:srcdoc; a redirect while the main frame has no provisional load is a frame's; an
    // http(s) document that a frame element of the page asks for is that frame's (the page
    // itself is asked, in a script world of our own, before WebKit goes on). Anything else is
    // taken to be the main frame's and cancelled: a frame going elsewhere by itself, or to a
    // data: or blob: URL, stays where it is. A page that loads some URL in a frame can also
    // send its main frame there; it could as well open it in that frame.
    if (target.starts_with("about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return;
    }
    if (webkit_navigation_action_is_redirect(action)) {
        if (m_provisional)
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_use(decision);
        return;
    }
    if (!target.starts_with("https:") && !target.starts_with("http:")) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    auto* query = new FrameQuery{WEBKIT_POLICY_DECISION(g_object_ref(decision)), without_fragment(target)};
    // Shared by the script's answer and the time limit; the last one frees it.
    auto* shared = new std::shared_ptr<FrameQuery>(query);
    auto* for_timeout = new std::shared_ptr<FrameQuery>(*shared);
    query->timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, k_frame_answer_ms,
        [](gpointer data) noexcept -> gboolean {
            auto& q = *static_cast<std::shared_ptr<FrameQuery>*>(data);
            q->timeout = 0;
            q->decide(false);
            return G_SOURCE_REMOVE;
        },
        for_timeout, [](gpointer data) noexcept { delete static_cast<std::shared_ptr<FrameQuery>*>(data); });
    webkit_web_view_evaluate_javascript(
        m_view, k_frame_sources_script, -1, k_frame_world, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<std::shared_ptr<FrameQuery>> owner(static_cast<std::shared_ptr<FrameQuery>*>(data));
            auto& q = **owner;
            bool frame = false;
            try {
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) {
                    char* raw = jsc_value_to_string(value);
                    const std::string sources = raw ? raw : "";
                    g_free(raw);
                    g_object_unref(value);
                    std::string_view rest = sources;
                    while (!frame && !rest.empty()) {
                        const auto end = rest.find('\n');
                        frame = without_fragment(rest.substr(0, end)) == q.uri;
                        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                    }
                }
            } catch (...) {
            }
            if (q.timeout) {
                g_source_remove(q.timeout);
                q.timeout = 0;
            }
            q.decide(frame);
        },
        shared);
}

void WebViewWindow::request_new_window(const char* uri) {
    auto requested = m_host.parse_url(uri ? uri : "");
    if (!requested || !m_config.on_new_window) return;
    // After WebKit's signal has returned: the handler may navigate this very view.
    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    post_to_main_context([weak, to = std::move(*requested)] {
        if (auto self = weak.lock()) self->m_config.on_new_window(to);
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
    if (!m_committed) return std::unexpected(Error{"no page has been committed yet"});
    return *m_committed;
}

Result<> WebViewWindow::navigate(const url::Url& to) {
    return on_main([href = to.href()](WebViewWindow& self) { webkit_web_view_load_uri(self.m_view, href.c_str()); });
}

Result<> WebViewWindow::eval(std::string_view script) {
    return on_main([source = std::string(script)](WebViewWindow& self) {
        webkit_web_view_evaluate_javascript(self.m_view, source.data(), static_cast<gssize>(source.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace quorvane::platform::gtk
