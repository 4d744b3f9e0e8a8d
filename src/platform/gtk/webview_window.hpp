#pragma once
// A GTK 3 window holding one WebKitWebView: part of the web-view module, so it may use GTK and
// WebKit, and it reaches the program only through WebViewHost.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/document_rules.hpp"
#include "platform/download_gate.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "platform/gtk/webview_module.hpp"
#include "platform/gtk/window_controls.hpp"
#include "platform/page_recovery.hpp"

namespace quorvane::platform::gtk {

class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
public:
    // Builds, shows and starts loading the window. Main thread only. The window is on screen
    // before `context` gives the web context (which may create it, the engine's longest step).
    // With a software GL renderer the web view does not composite with GL (WebGL, 3D
    // transforms and video still draw); with hardware it keeps WebKit's own policy.
    [[nodiscard]] static Result<std::shared_ptr<WebViewWindow>> create(
        WebViewHost& host, const std::function<WebKitWebContext*()>& context, const WebViewSettings& settings,
        GlRenderer renderer, WebViewWindowRequest request, std::thread::id main_thread);
    ~WebViewWindow() override;
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    [[nodiscard]] const std::string& label() const override { return m_config.label; }
    Result<> show() override;
    Result<> set_focus() override;
    Result<> unminimize() override;
    [[nodiscard]] Result<bool> is_focused() const override;
    [[nodiscard]] Result<url::Url> current_url() const override;
    Result<> navigate(const url::Url& to) override;
    Result<> eval(std::string_view script) override;

    struct Signals;
    struct RecoverySignals;

private:
    WebViewWindow(WebViewHost& host, WindowConfig config, std::thread::id main_thread);
    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // Runs `operation` on the main thread: at once when called there, else posted.
    Result<> on_main(std::function<void(WebViewWindow&)> operation);
    // Loads `uri` as the shell's own navigation.
    void load_own(const std::string& uri);
    // Where a top-level document that the rules refuse is left for.
    enum class RefusedDocumentExit {
        Back,         // the page before it, when that passes the rules; else the startup page
        StartupPage,  // the startup page
    };
    void leave_refused_document(RefusedDocumentExit exit);
    // Whether an input event has reached the window since the last one acted on; takes it.
    [[nodiscard]] bool take_user_input();
    void request_new_window(const char* uri, bool user_gesture);
    // A download goes ahead only where the user picks it a place in the save dialog; false
    // when no dialog can be shown for it now.
    [[nodiscard]] bool ask_where_to_save(WebKitDownload* download, const std::string& suggested);
    void finish_saving(GtkNativeDialog* dialog, bool accepted);
    void forget_widgets();
    // The page's bridge requests of one user message, answered in its reply (webview_bridge.cpp).
    void answer_bridge_requests(WebKitUserMessage* message);

    // Back to the startup page when the page is lost (webview_recovery.cpp): the web process
    // ended, or a page of the service failed to load.
    void watch_page_health();
    void recover(RecoveryStep step);
    void open_startup_page(StartupPageMode mode);
    void cancel_retry();

    WebViewHost& m_host;
    WindowConfig m_config;
    const std::thread::id m_main_thread;
    // Main thread only.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebContext* m_context = nullptr;
    std::string m_home_uri;                       // the startup page
    DocumentRules m_rules;                        // the committed document and who navigates
    bool m_input_unused = false;                  // an input event has come and nothing used it yet
    DownloadGate::InputMark m_inputs = 0;         // the input events the view has had
    DownloadGate m_downloads{m_inputs};           // when a download may ask where to save it
    GtkFileChooserNative* m_save_dialog = nullptr;  // the one open save dialog
    WebKitDownload* m_saving = nullptr;           // the download it is for
    int m_width = 0, m_height = 0, m_x = 0, m_y = 0;
    // Main thread only (webview_recovery.cpp).
    PageRecovery m_recovery;
    std::string m_asset_scheme;
    guint m_retry_source = 0;
    bool m_load_failed = false;  // the main frame's current load failed
    // Find bar, keys, zoom, printing, context menu (window_controls.cpp).
    std::unique_ptr<WindowControls> m_controls;
};

}  // namespace quorvane::platform::gtk
