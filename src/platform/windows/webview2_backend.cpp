#include "platform/windows/webview2_backend.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <iostream>
#include <utility>

#include "platform/page_notifications.hpp"
#include "platform/windows/bridge.hpp"
#include "platform/windows/missing_runtime.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_window.hpp"

namespace quorvane::platform::windows {

namespace {

class Backend final : public WebView {
public:
    Backend(WindowHost& host, Context context, WebView2Loader loader, std::wstring user_data_folder,
            Com<ICoreWebView2Environment> environment, PageBridge bridge)
        : m_host(host),
          m_context(std::move(context)),
          m_loader(std::move(loader)),
          m_user_data_folder(std::move(user_data_folder)),
          m_environment(std::move(environment)),
          m_bridge(std::move(bridge)) {}

    Result<std::shared_ptr<Window>> create_window(WebViewWindowRequest request) override {
        auto make_environment = [this](std::function<void(HRESULT, Com<ICoreWebView2Environment>)> done) {
            auto handler = CreateCoreWebView2EnvironmentCompletedHandler::make(
                [done](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                    done(result, Com<ICoreWebView2Environment>::share(environment));
                    return S_OK;
                });
            const HRESULT started = m_loader.create_environment(m_user_data_folder, handler.get());
            if (FAILED(started)) done(started, {});
        };
        // The bridge before the platform's other scripts and the page's. (The window opens its
        // first page at the Windows form of the asset origin, from config.initial_asset_path.)
        auto scripts = m_bridge.page_scripts();
        scripts.insert(scripts.end(), request.platform_scripts.begin(), request.platform_scripts.end());
        request.platform_scripts = std::move(scripts);
        auto window = WebView2Window::create(m_host, m_context, m_bridge, m_environment, make_environment,
                                             std::move(request));
        if (!window) return std::unexpected(window.error());
        return std::shared_ptr<Window>(std::move(*window));
    }

private:
    WindowHost& m_host;
    Context m_context;
    WebView2Loader m_loader;
    std::wstring m_user_data_folder;
    Com<ICoreWebView2Environment> m_environment;
    PageBridge m_bridge;
};

}  // namespace

Result<std::unique_ptr<WebView>> open_webview2_backend(const Context& context, WindowHost& host) {
    const auto& product_name = context.package.product_name;
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(apartment)) return std::unexpected(Error{"the main thread is not in a single-threaded apartment"});

    auto loader = WebView2Loader::load();
    if (!loader) {
        report_missing_webview(loader.error().problem, widen(product_name));
        switch (loader.error().problem) {
            case WebView2Loader::Problem::RuntimeMissing:
                return std::unexpected(Error{k_missing_runtime_error});
            case WebView2Loader::Problem::RuntimeTooOld:
                return std::unexpected(Error{k_outdated_runtime_error});
            case WebView2Loader::Problem::LoaderMissing:
                return std::unexpected(Error{k_missing_loader_error});
        }
    }
    auto bridge = PageBridge::create();
    if (!bridge) return std::unexpected(bridge.error());
    auto folder = webview_user_data_folder(context.identifier);
    if (!folder) return std::unexpected(folder.error());

    // The environment is made before the loop runs: wait for it here, dispatching what the
    // runtime sends this thread meanwhile.
    bool finished = false;
    HRESULT outcome = E_PENDING;
    Com<ICoreWebView2Environment> environment;
    auto handler = CreateCoreWebView2EnvironmentCompletedHandler::make(
        [&](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
            outcome = result;
            environment = Com<ICoreWebView2Environment>::share(made);
            finished = true;
            return S_OK;
        });
    const HRESULT started = loader->create_environment(*folder, handler.get());
    if (FAILED(started)) {
        outcome = started;
        finished = true;
    }
    MSG message;
    while (!finished && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (FAILED(outcome) || !environment) {
        // The runtime was found but does not start: removed meanwhile (told as missing), or a
        // data folder it cannot use, or broken (each told as what it is).
        const auto failure = environment_failure(static_cast<std::uint32_t>(FAILED(outcome) ? outcome : E_FAIL));
        if (!failure) {
            report_missing_webview(WebView2Loader::Problem::RuntimeMissing, widen(product_name));
            return std::unexpected(Error{k_missing_runtime_error});
        }
        report_webview_failure(*failure, FAILED(outcome) ? outcome : E_FAIL, widen(product_name), *folder);
        return std::unexpected(Error{"the web view could not be started"});
    }
    return std::unique_ptr<WebView>(
        new Backend(host, context, std::move(*loader), std::move(*folder), std::move(environment), std::move(*bridge)));
}

Result<PageBridge> PageBridge::create() {
    std::array<unsigned char, 16> bytes{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::unexpected(Error{"no random bytes for the bridge key"});
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string key;
    for (auto byte : bytes) {
        key += k_hex[byte >> 4];
        key += k_hex[byte & 0x0f];
    }
    return PageBridge(std::move(key));
}

std::vector<std::string> PageBridge::page_scripts() const {
    // The page's replacement Notification object, the Linux build's own (it reports "granted").
    return {bridge_page_script(m_key), web_notification_script()};
}

void PageBridge::answer(const std::string& label, const std::optional<url::Url>& committed, const std::string& sender,
                        std::string_view text, std::shared_ptr<Window> window, WindowHost& host,
                        const std::function<void(std::string)>& post) const {
    const BridgeCall call{label, committed, sender, std::move(window)};
    auto& app = host.app();
    answer_bridge_message(text, m_key, call, app.context().authority.get(), host.command_handler(), app, post);
}

}  // namespace quorvane::platform::windows
