#include "platform/windows/webview2_events.hpp"

#include <shlwapi.h>

#include <iostream>
#include <memory>
#include <utility>

#include "platform/file_names.hpp"
#include "platform/windows/pages.hpp"
#include "platform/windows/webview2_com.hpp"

namespace quorvane::platform::windows {

namespace {

// The last component of a path the web view suggests for a download.
std::wstring suggested_name(const std::string& result_path) {
    return widen(plain_file_name(result_path));
}

}  // namespace

WebViewEvents::WebViewEvents(WebViewSite& site, const Context& context, WindowConfig config)
    : m_site(site),
      m_context(context),
      m_config(std::move(config)),
      m_rules(parse_url, m_config.on_navigation, m_config.on_new_window),
      m_downloads(m_site.latest_input()) {}

HRESULT WebViewEvents::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Asked for every top-level navigation and again for every redirect; frames raise another
    // event, which the window does not listen to, so they navigate freely.
    LPWSTR raw = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string{};
    m_download_in_navigation = false;
    if (!m_rules.allows(uri)) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    m_top_level_target = uri;  // the built-in files answer this document (pages.hpp)
    return S_OK;
}

HRESULT WebViewEvents::content_loading(const std::string& source, bool error_page) {
    if (error_page) {
        // The engine's error page for a failed load shows under that load's address: it gets
        // no rights, and the failure brings the window back to the startup page.
        m_rules.commit_without_rights();
        return S_OK;
    }
    switch (m_rules.commit(source)) {
        case DocumentRules::Commit::Kept:
            break;
        case DocumentRules::Commit::Refused:
            // A document that had no navigation to cancel (about:blank): it does not stay.
            m_site.run_later([this] { open_startup_page(StartupPageMode::Probe); });
            break;
    }
    return S_OK;
}

HRESULT WebViewEvents::source_changed(const std::string& source, bool new_document) {
    if (new_document) return S_OK;
    switch (m_rules.same_document(source)) {
        case DocumentRules::Commit::Kept:
            break;
        case DocumentRules::Commit::Refused:
            m_site.run_later([this] { open_startup_page(StartupPageMode::Probe); });
            break;
    }
    return S_OK;
}

HRESULT WebViewEvents::navigation_completed(const std::string& source,
                                            ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    (void)args->get_IsSuccess(&success);
    (void)args->get_WebErrorStatus(&status);
    auto outcome = PageHealth::Outcome::Succeeded;
    if (!success)
        outcome = status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED || m_download_in_navigation
                      ? PageHealth::Outcome::Cancelled
                      : PageHealth::Outcome::Failed;
    m_download_in_navigation = false;
    if (success) m_site.page_loaded();
    recover(m_health.navigation_completed(source, outcome));
    return S_OK;
}

HRESULT WebViewEvents::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Never a window of the engine's own: handled without one, so window.open gives null.
    args->put_Handled(TRUE);
    LPWSTR raw = nullptr;
    const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string{};
    BOOL user_initiated = FALSE;
    (void)args->get_IsUserInitiated(&user_initiated);
    if (auto target = m_rules.new_window_target(uri, user_initiated != FALSE)) {
        // After the engine's event has returned: the handler may navigate this very view.
        m_site.run_later([this, to = std::move(*target)] { m_rules.run_new_window(to); });
    }
    return S_OK;
}

HRESULT WebViewEvents::web_resource_requested(ICoreWebView2Environment* environment,
                                              ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return E_FAIL;
    LPWSTR raw = nullptr;
    const std::string uri = SUCCEEDED(request->get_Uri(&raw)) ? take_string(raw) : std::string{};
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    (void)args->get_ResourceContext(&context);
    const auto kind = context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT ? AssetRequestKind::Document
                                                                            : AssetRequestKind::Subresource;
    const auto answer = asset_request_admitted(uri, kind, m_top_level_target, m_rules.committed())
                            ? asset_response(m_context, uri)
                            : asset_refusal(m_context);
    Com<IStream> content(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                           static_cast<UINT>(answer.body.size())));
    if (!content) return E_OUTOFMEMORY;
    Com<ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment->CreateWebResourceResponse(
        content.get(), answer.status, widen(answer.reason).c_str(), widen(answer.headers).c_str(), response.put());
    if (FAILED(made)) return made;
    return args->put_Response(response.get());
}

HRESULT WebViewEvents::web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The web view raises this for the top-level document only; frames post to their own
    // frame objects, which nobody listens to.
    LPWSTR raw_source = nullptr;
    std::string sender = SUCCEEDED(args->get_Source(&raw_source)) ? take_string(raw_source) : std::string{};
    LPWSTR raw_text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw_text))) return S_OK;  // not a text: not ours
    std::string text = take_string(raw_text);
    m_site.bridge_message(m_rules.committed(), sender, std::move(text),
                          [this](std::string reply) { m_site.post_json(reply); });
    return S_OK;
}

HRESULT WebViewEvents::permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    // Pages show notifications through the shell's commands; nothing else is granted, and the
    // user is never asked.
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

HRESULT WebViewEvents::process_failed(ICoreWebView2ProcessFailedEventArgs* args,
                                      PageRecovery::Clock::time_point now) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    auto failure = ProcessFailure::Other;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            failure = ProcessFailure::BrowserProcessEnded;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            failure = ProcessFailure::PageProcessEnded;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            failure = ProcessFailure::PageUnresponsive;
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
            break;
    }
    const auto recovery = m_health.process_failed(failure, now);
    switch (recovery.action) {
        case Recovery::Action::OpenStartupPage:
        case Recovery::Action::RecreateWebView:
            std::cerr << "[window] the page's web process ended; back to the startup page\n";
            break;
        case Recovery::Action::OfferWaitOrReload:
            std::cerr << "[window] the page has not answered for a while\n";
            break;
        case Recovery::Action::None:
        case Recovery::Action::Settled:
            break;
    }
    // After the engine's event has returned.
    m_site.run_later([this, recovery] { recover(recovery); });
    return S_OK;
}

HRESULT WebViewEvents::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    m_download_in_navigation = true;
    // Never into the Downloads folder on its own: the user picks the place, or it does not happen.
    args->put_Handled(TRUE);
    const auto front = m_site.is_foreground() ? WindowInFront::Yes : WindowInFront::No;
    if (!m_downloads.may_ask(front, m_site.latest_input())) return args->put_Cancel(TRUE);
    LPWSTR raw = nullptr;
    const std::string result_path = SUCCEEDED(args->get_ResultFilePath(&raw)) ? take_string(raw) : std::string{};
    Com<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
        m_downloads.answered();
        return args->put_Cancel(TRUE);
    }
    auto held = Com<ICoreWebView2DownloadStartingEventArgs>::share(args);
    // The dialog runs its own loop: after the engine's event has returned.
    m_site.run_later([this, held, deferral, name = suggested_name(result_path)] {
        m_site.ask_where_to_save(name, [this, held, deferral](std::optional<std::wstring> path) {
            if (path)
                held->put_ResultFilePath(path->c_str());
            else
                held->put_Cancel(TRUE);
            deferral->Complete();
            m_downloads.answered();
        });
    });
    return S_OK;
}

HRESULT WebViewEvents::launching_external_uri_scheme(ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
    // Links leave the window as https only, through the opener's rules; the engine's own "open
    // this app?" prompt is never shown.
    return args->put_Cancel(TRUE);
}

void WebViewEvents::recover(const Recovery& recovery) {
    switch (recovery.action) {
        case Recovery::Action::None:
            return;
        case Recovery::Action::OfferWaitOrReload:
            m_site.ask_wait_or_reload([this](BusyPageChoice choice) {
                recover(m_health.busy_page_answered(choice, m_site.now()));
            });
            return;
        case Recovery::Action::Settled:
            m_site.cancel_retry();
            return;
        case Recovery::Action::RecreateWebView:
            m_site.cancel_retry();
            m_site.recreate_webview(recovery.step.mode);
            break;
        case Recovery::Action::OpenStartupPage:
            m_site.cancel_retry();
            open_startup_page(recovery.step.mode);
            break;
    }
    if (recovery.step.retry_after)
        m_site.retry_later(*recovery.step.retry_after, [this] { open_startup_page(StartupPageMode::Probe); });
}

void WebViewEvents::open_startup_page(StartupPageMode mode) {
    const auto uri = startup_page_uri(m_config.initial_asset_path, mode);
    m_rules.shell_navigates(uri);
    m_site.navigate(uri);
}

}  // namespace quorvane::platform::windows
