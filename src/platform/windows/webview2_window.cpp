#include "platform/windows/webview2_window.hpp"

#include <shobjidl.h>

#include <iostream>
#include <utility>

#include "platform/application_core.hpp"
#include "platform/windows/missing_runtime.hpp"
#include "platform/windows/pages.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/startup_colour.hpp"

namespace quorvane::platform::windows {

namespace {

constexpr const wchar_t* k_window_class = L"QuorvaneWebView2Window";
constexpr UINT k_run_job = WM_APP + 1;  // lParam: a std::function<void()>* to run and delete
constexpr UINT_PTR k_retry_timer = 1;

Error closed() { return Error{"the window has been closed"}; }

// The window's outer size for an inner (client) size in logical pixels at `dpi`.
SIZE outer_size(LogicalSize inner, UINT dpi, DWORD style) {
    RECT rect{0, 0, MulDiv(static_cast<int>(inner.width), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(static_cast<int>(inner.height), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<Adjust>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust)
        adjust(&rect, style, FALSE, 0, dpi);
    else
        AdjustWindowRectEx(&rect, style, FALSE, 0);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT system_dpi() {
    using GetDpi = UINT(WINAPI*)();
    static const auto get = reinterpret_cast<GetDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
    return get ? get() : USER_DEFAULT_SCREEN_DPI;
}

bool register_window_class() {
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.style = CS_HREDRAW | CS_VREDRAW;
        type.lpfnWndProc = &WebView2Window::window_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        // The program's own icon (resource 1), else the system's.
        type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
        if (!type.hIcon) type.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        type.hIconSm = type.hIcon;
        type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        constexpr auto background = k_startup_background;
        type.hbrBackground = CreateSolidBrush(RGB(background.red, background.green, background.blue));
        type.lpszClassName = k_window_class;
        return RegisterClassExW(&type) != 0;
    }();
    return registered;
}

std::string source_of(ICoreWebView2* view) {
    LPWSTR raw = nullptr;
    return view && SUCCEEDED(view->get_Source(&raw)) ? take_string(raw) : std::string{};
}

}  // namespace

WebView2Window::WebView2Window(WindowHost& host, const Context& context, const PageBridge& bridge,
                               WebViewWindowRequest request)
    : m_host(host), m_context(context), m_bridge(bridge), m_label(request.config.label), m_request(std::move(request)),
      m_main_thread(std::this_thread::get_id()) {
    for (const auto& script : m_request.platform_scripts) m_scripts.push_back(widen(script));
    for (const auto& script : m_request.config.page_scripts) m_scripts.push_back(widen(script));
    m_events = std::make_unique<WebViewEvents>(*this, m_context, m_request.config);
}

WebView2Window::~WebView2Window() {
    close_webview();
    if (m_window) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

Result<std::shared_ptr<WebView2Window>> WebView2Window::create(WindowHost& host, const Context& context,
                                                               const PageBridge& bridge,
                                                               Com<ICoreWebView2Environment> environment,
                                                               EnvironmentMaker make_environment,
                                                               WebViewWindowRequest request) {
    if (!register_window_class()) return std::unexpected(Error{"cannot register the window class"});
    std::shared_ptr<WebView2Window> self(new WebView2Window(host, context, bridge, std::move(request)));
    self->m_environment = std::move(environment);
    self->m_make_environment = std::move(make_environment);
    const auto& config = self->m_request.config;
    constexpr DWORD style = WS_OVERLAPPEDWINDOW;
    const SIZE size = config.inner_size.width > 0 && config.inner_size.height > 0
                          ? outer_size(config.inner_size, system_dpi(), style)
                          : SIZE{CW_USEDEFAULT, CW_USEDEFAULT};
    self->m_window = CreateWindowExW(0, k_window_class, widen(config.title).c_str(), style, CW_USEDEFAULT,
                                     CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr),
                                     self.get());
    if (!self->m_window) return std::unexpected(Error{"cannot create the window"});
    self->m_controls = std::make_unique<WebView2Controls>(self->m_controller, self->m_view);
    ShowWindow(self->m_window, SW_SHOWDEFAULT);
    UpdateWindow(self->m_window);
    self->create_controller(self->m_events->home_uri());
    return self;
}

void WebView2Window::create_controller(const std::string& first_uri) {
    if (!m_environment || !m_window) return;
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    auto done = CreateCoreWebView2ControllerCompletedHandler::make(
        [weak, first_uri](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            auto self = weak.lock();
            if (!self || !self->m_window) {
                if (controller) controller->Close();
                return S_OK;
            }
            if (FAILED(result) || !controller) {
                self->webview_failed(WebViewFailure::ControllerFailed, FAILED(result) ? result : E_POINTER);
                return S_OK;
            }
            self->attach(Com<ICoreWebView2Controller>::share(controller), first_uri);
            return S_OK;
        });
    const HRESULT started = m_environment->CreateCoreWebView2Controller(m_window, done.get());
    if (FAILED(started)) webview_failed(WebViewFailure::ControllerFailed, started);
}

void WebView2Window::attach(Com<ICoreWebView2Controller> controller, const std::string& first_uri) {
    m_controller = std::move(controller);
    if (FAILED(m_controller->get_CoreWebView2(m_view.put())) || !m_view) {
        webview_failed(WebViewFailure::ControllerFailed, E_NOINTERFACE);
        return;
    }
    // Every interface the window's rules need, or no page at all (the loader turned such a
    // runtime away already; this holds whatever the version says): downloads only through the
    // gate, no external URI scheme launched, and the built-in origin's filter for frames too.
    auto view4 = m_view.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    auto view18 = m_view.query<ICoreWebView2_18>(IID_ICoreWebView2_18);
    auto view22 = m_view.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!view4 || !view18 || !view22) {
        webview_failed(WebViewFailure::InterfaceMissing, E_NOINTERFACE);
        return;
    }
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    }
    if (m_controls) m_controls->attach();
    auto* events = m_events.get();
    EventRegistrationToken token{};
    m_view->add_NavigationStarting(
        NavigationStartingEventHandler::make([events](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return events->navigation_starting(args);
        }).get(),
        &token);
    m_view->add_ContentLoading(
        ContentLoadingEventHandler::make([events](ICoreWebView2* view, ICoreWebView2ContentLoadingEventArgs* args) {
            BOOL error_page = FALSE;
            (void)args->get_IsErrorPage(&error_page);
            return events->content_loading(source_of(view), error_page != FALSE);
        }).get(),
        &token);
    m_view->add_SourceChanged(
        SourceChangedEventHandler::make([events](ICoreWebView2* view, ICoreWebView2SourceChangedEventArgs* args) {
            BOOL new_document = FALSE;
            (void)args->get_IsNewDocument(&new_document);
            return events->source_changed(source_of(view), new_document != FALSE);
        }).get(),
        &token);
    m_view->add_NavigationCompleted(
        NavigationCompletedEventHandler::make(
            [events](ICoreWebView2* view, ICoreWebView2NavigationCompletedEventArgs* args) {
                return events->navigation_completed(source_of(view), args);
            })
            .get(),
        &token);
    m_view->add_NewWindowRequested(
        NewWindowRequestedEventHandler::make([events](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return events->new_window_requested(args);
        }).get(),
        &token);
    auto environment = m_environment;
    m_view->add_WebResourceRequested(
        WebResourceRequestedEventHandler::make(
            [events, environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return events->web_resource_requested(environment.get(), args);
            })
            .get(),
        &token);
    m_view->add_WebMessageReceived(
        WebMessageReceivedEventHandler::make([events](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return events->web_message_received(args);
        }).get(),
        &token);
    m_view->add_PermissionRequested(
        PermissionRequestedEventHandler::make([events](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            return events->permission_requested(args);
        }).get(),
        &token);
    m_view->add_ProcessFailed(
        ProcessFailedEventHandler::make([events](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return events->process_failed(args);
        }).get(),
        &token);
    view4->add_DownloadStarting(
        DownloadStartingEventHandler::make([events](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            return events->download_starting(args);
        }).get(),
        &token);
    view18->add_LaunchingExternalUriScheme(
        LaunchingExternalUriSchemeEventHandler::make(
            [events](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                return events->launching_external_uri_scheme(args);
            })
            .get(),
        &token);
    // Every request under the asset origin is answered from memory, also those of frames in
    // other processes; nothing of it reaches the network.
    const auto filter = widen(asset_origin_filter());
    view22->AddWebResourceRequestedFilterWithRequestSourceKinds(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    // What the view shows before and under its first page: the startup page's colour.
    if (auto controller2 = m_controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        constexpr auto background = k_startup_background;
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, background.red, background.green, background.blue});
    }
    resize_webview();
    m_controller->put_IsVisible(TRUE);
    add_scripts(0, first_uri);
}

void WebView2Window::add_scripts(std::size_t next, std::string first_uri) {
    if (!m_view) return;
    if (next == m_scripts.size()) {
        // Every script is in place before the first document is created.
        m_events->shell_navigates(first_uri);
        m_view->Navigate(widen(first_uri).c_str());
        m_ready = true;
        for (auto& job : std::exchange(m_waiting, {})) job();
        return;
    }
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    auto done = AddScriptToExecuteOnDocumentCreatedCompletedHandler::make(
        [weak, next, first_uri](HRESULT result, LPCWSTR) -> HRESULT {
            auto self = weak.lock();
            if (!self) return S_OK;
            if (FAILED(result)) {
                // A page without its scripts would lack the bridge and the globals: not shown.
                self->webview_failed(WebViewFailure::ScriptsRefused, result);
                return S_OK;
            }
            self->add_scripts(next + 1, first_uri);
            return S_OK;
        });
    const HRESULT started = m_view->AddScriptToExecuteOnDocumentCreated(m_scripts[next].c_str(), done.get());
    if (FAILED(started)) webview_failed(WebViewFailure::ScriptsRefused, started);
}

void WebView2Window::webview_failed(WebViewFailure failure, HRESULT result) {
    // Never a window without its page: the web view closes and the window hides; the user is
    // told what failed, and the program ends with start-up's failure status.
    close_webview();
    if (std::exchange(m_failed, true)) return;
    if (m_window) ShowWindow(m_window, SW_HIDE);
    const auto folder = webview_user_data_folder(m_context.identifier).value_or(L"");
    auto report = [failure, result, folder, product = widen(m_context.package.product_name), &host = m_host] {
        report_webview_failure(failure, result, product, folder);
        host.app().exit(k_setup_failure_status);
    };
    // The message box runs a loop of its own: after the runtime's callback has returned.
    auto* job = new std::function<void()>(report);
    if (!m_window || !PostMessageW(m_window, k_run_job, 0, reinterpret_cast<LPARAM>(job))) {
        delete job;
        report();
    }
}

void WebView2Window::close_webview() {
    if (m_controller) m_controller->Close();
    m_view.reset();
    m_controller.reset();
    m_ready = false;
}

void WebView2Window::resize_webview() {
    if (!m_controller || !m_window) return;
    RECT bounds{};
    GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
}

LRESULT CALLBACK WebView2Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // The messages of the creation itself come before CreateWindowExW returns the handle:
        // DefWindowProcW must get the window's own (a null one refuses WM_NCCREATE, and with
        // it the window).
        if (auto* creating = static_cast<WebView2Window*>(create->lpCreateParams)) creating->m_window = window;
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        if (message == k_run_job) delete reinterpret_cast<std::function<void()>*>(lparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    try {
        return self->handle(message, wparam, lparam);
    } catch (...) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT WebView2Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case k_run_job: {
            std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
            (*job)();
            return 0;
        }
        case WM_TIMER:
            if (wparam == k_retry_timer) {
                KillTimer(m_window, k_retry_timer);
                if (auto retry = std::exchange(m_retry, nullptr)) retry();
                return 0;
            }
            break;
        case WM_SIZE:
            resize_webview();
            if (wparam != SIZE_MINIMIZED) m_host.window_event(m_label, WindowEvent::Kind::Resized);
            return 0;
        case WM_MOVE:
            m_host.window_event(m_label, WindowEvent::Kind::Moved);
            return 0;
        case WM_DPICHANGED: {
            // Per-monitor DPI: take the size the system suggests for the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                m_host.window_event(m_label, WindowEvent::Kind::Unfocused);
            } else {
                if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                m_host.window_event(m_label, WindowEvent::Kind::Focused);
            }
            return 0;
        case WM_CLOSE:
            m_host.window_event(m_label, WindowEvent::Kind::CloseRequested);
            DestroyWindow(m_window);
            return 0;
        case WM_DESTROY: {
            close_webview();
            KillTimer(m_window, k_retry_timer);
            MSG pending;
            while (PeekMessageW(&pending, m_window, k_run_job, k_run_job, PM_REMOVE))
                delete reinterpret_cast<std::function<void()>*>(pending.lParam);
            SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            m_window = nullptr;
            m_host.window_destroyed(m_label);  // may drop the last reference to this window
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(m_window, message, wparam, lparam);
}

Result<> WebView2Window::on_main(std::function<void(WebView2Window&)> operation) {
    if (on_main_thread()) {
        if (!m_window) return std::unexpected(closed());
        operation(*this);
        return {};
    }
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    HWND window = m_window;
    if (!window) return std::unexpected(closed());
    auto* job = new std::function<void()>([weak, op = std::move(operation)] {
        if (auto self = weak.lock(); self && self->m_window) op(*self);
    });
    if (!PostMessageW(window, k_run_job, 0, reinterpret_cast<LPARAM>(job))) {
        delete job;
        return std::unexpected(closed());
    }
    return {};
}

Result<> WebView2Window::show() {
    return on_main([](WebView2Window& self) { ShowWindow(self.m_window, SW_SHOW); });
}

Result<> WebView2Window::set_focus() {
    return on_main([](WebView2Window& self) {
        SetForegroundWindow(self.m_window);
        if (self.m_controller) self.m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    });
}

Result<> WebView2Window::unminimize() {
    return on_main([](WebView2Window& self) {
        if (IsIconic(self.m_window)) ShowWindow(self.m_window, SW_RESTORE);
    });
}

Result<bool> WebView2Window::is_focused() const {
    if (!on_main_thread()) return std::unexpected(Error{"window queries are answered on the main thread"});
    if (!m_window) return std::unexpected(closed());
    return is_foreground();
}

Result<url::Url> WebView2Window::current_url() const {
    if (!on_main_thread()) return std::unexpected(Error{"window queries are answered on the main thread"});
    if (!m_window) return std::unexpected(closed());
    const auto& committed = m_events->rules().committed();
    if (!committed) return std::unexpected(Error{"no page has been committed yet"});
    return *committed;
}

Result<> WebView2Window::navigate(const url::Url& to) {
    return on_main([href = to.href()](WebView2Window& self) { self.navigate(href); });
}

Result<> WebView2Window::eval(std::string_view script) {
    return on_main([source = widen(script)](WebView2Window& self) {
        auto run = [&self, source] {
            if (self.m_view) self.m_view->ExecuteScript(source.c_str(), nullptr);
        };
        if (self.m_ready)
            run();
        else
            self.m_waiting.push_back(run);
    });
}

// --- WebViewSite --------------------------------------------------------------------------

void WebView2Window::navigate(const std::string& uri) {
    auto run = [this, uri, wide = widen(uri)] {
        if (!m_view) return;
        m_events->shell_navigates(uri);
        m_view->Navigate(wide.c_str());
    };
    if (m_ready)
        run();
    else
        m_waiting.push_back(run);
}

void WebView2Window::post_json(const std::string& json) {
    if (m_view) m_view->PostWebMessageAsJson(widen(json).c_str());
}

bool WebView2Window::is_foreground() const { return m_window && GetForegroundWindow() == m_window; }

void WebView2Window::run_later(std::function<void()> job) {
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    auto* posted = new std::function<void()>([weak, job = std::move(job)] {
        if (auto self = weak.lock(); self && self->m_window) job();
    });
    if (!m_window || !PostMessageW(m_window, k_run_job, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void WebView2Window::retry_later(std::chrono::milliseconds delay, std::function<void()> job) {
    if (!m_window) return;
    m_retry = std::move(job);
    SetTimer(m_window, k_retry_timer, static_cast<UINT>(delay.count()), nullptr);
}

void WebView2Window::cancel_retry() {
    m_retry = nullptr;
    if (m_window) KillTimer(m_window, k_retry_timer);
}

void WebView2Window::ask_where_to_save(const std::wstring& suggested,
                                       std::function<void(std::optional<std::wstring>)> done) {
    std::optional<std::wstring> chosen;
    Com<IFileSaveDialog> dialog;
    if (m_window && SUCCEEDED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                               reinterpret_cast<void**>(dialog.put())))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // Asks before replacing a file; only file-system paths.
        dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOREADONLYRETURN);
        dialog->SetFileName(suggested.c_str());
        Com<IShellItem> item;
        if (SUCCEEDED(dialog->Show(m_window)) && SUCCEEDED(dialog->GetResult(item.put())) && item) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                chosen = std::wstring(path);
                CoTaskMemFree(path);
            }
        }
    }
    done(std::move(chosen));
}

void WebView2Window::recreate_webview(StartupPageMode mode) {
    close_webview();
    if (!m_make_environment) return;
    // The environment's browser process is gone too: a new one, then a new controller.
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    const auto uri = startup_page_uri(m_request.config.initial_asset_path, mode);
    m_make_environment([weak, uri](HRESULT result, Com<ICoreWebView2Environment> environment) {
        auto self = weak.lock();
        if (!self || !self->m_window) return;
        if (FAILED(result) || !environment) {
            const HRESULT code = FAILED(result) ? result : E_POINTER;
            self->webview_failed(environment_failure(static_cast<std::uint32_t>(code))
                                     .value_or(WebViewFailure::RuntimeNotStarted),
                                 code);
            return;
        }
        self->m_environment = std::move(environment);
        self->create_controller(uri);
    });
}

void WebView2Window::ask_wait_or_reload(std::function<void(BusyPageChoice)> done) {
    // As browsers ask about a page that does not answer; the dialog runs its own loop, after the
    // engine's event (run_later).
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    run_later([weak, done = std::move(done)] {
        auto self = weak.lock();
        if (!self || !self->m_window) return;
        const auto product = widen(self->m_context.package.product_name);
        const std::wstring text = L"The page in " + product +
                                  L" is not responding.\n\nWait for it to answer (Yes), or reload it (No)? "
                                  L"Reloading loses what the page has not saved.";
        const int answer = MessageBoxW(self->m_window, text.c_str(), product.c_str(),
                                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1);
        if (auto still = weak.lock(); still && still->m_window)
            done(answer == IDNO ? BusyPageChoice::Reload : BusyPageChoice::Wait);
    });
}

std::optional<DownloadGate::InputMark> WebView2Window::latest_input() const {
    // The system's clock of the user's latest input (mouse, keys, touch) in this session.
    LASTINPUTINFO input{};
    input.cbSize = sizeof input;
    if (!GetLastInputInfo(&input)) return std::nullopt;
    return static_cast<DownloadGate::InputMark>(input.dwTime);
}

void WebView2Window::bridge_message(const std::optional<url::Url>& committed, const std::string& sender,
                                    std::string text, std::function<void(std::string)> post) {
    // A deferred answer may come after the window has gone: then it goes nowhere.
    std::weak_ptr<WebView2Window> weak = weak_from_this();
    m_bridge.answer(m_label, committed, sender, text, shared_from_this(), m_host,
                    [weak, post = std::move(post)](std::string reply) {
                        if (auto self = weak.lock(); self && self->m_window) post(std::move(reply));
                    });
}

void WebView2Window::page_loaded() { m_host.window_event(m_label, WindowEvent::Kind::PageLoaded); }

}  // namespace quorvane::platform::windows
