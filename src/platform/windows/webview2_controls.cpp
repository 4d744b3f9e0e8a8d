#include "platform/windows/webview2_controls.hpp"

#include <vector>

#include "platform/windows/webview2_com.hpp"
#include "platform/windows/window_controls_logic.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

namespace {

EngineItemKind kind_of(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND:
            return EngineItemKind::Command;
        case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX:
            return EngineItemKind::CheckBox;
        case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_RADIO:
            return EngineItemKind::Radio;
        case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR:
            return EngineItemKind::Separator;
        case COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU:
            return EngineItemKind::Submenu;
    }
    return EngineItemKind::Submenu;
}

}  // namespace

WebViewControls::WebViewControls(ControlsSite& site) : m_site(site) {}

void WebViewControls::configure(ICoreWebView2Settings* settings) {
    if (!settings) return;
    // Ctrl+wheel and pinch stay the engine's (the level it reaches is kept, zoom_factor_changed).
    settings->put_IsZoomControlEnabled(TRUE);
    Com<ICoreWebView2Settings> shared = Com<ICoreWebView2Settings>::share(settings);
    if (auto third = shared.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
        third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

HRESULT WebViewControls::accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args, Modifier held) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
    const auto decision = decide_key(key_of_virtual_key(key), held);
    switch (decision.handling) {
        case KeyHandling::Page:
            break;  // the engine's browser keys are off: the page gets it
        case KeyHandling::Engine: {
            Com<ICoreWebView2AcceleratorKeyPressedEventArgs> shared =
                Com<ICoreWebView2AcceleratorKeyPressedEventArgs>::share(args);
            if (auto second = shared.query<ICoreWebView2AcceleratorKeyPressedEventArgs2>(
                    IID_ICoreWebView2AcceleratorKeyPressedEventArgs2))
                second->put_IsBrowserAcceleratorKeyEnabled(TRUE);
            break;
        }
        case KeyHandling::Window:
            args->put_Handled(TRUE);
            if (decision.command) run(*decision.command);
            break;
    }
    return S_OK;
}

void WebViewControls::run(WindowCommand command) {
    switch (command) {
        case WindowCommand::ZoomIn:
            return zoom_to(next_zoom(m_zoom, ZoomStep::In));
        case WindowCommand::ZoomOut:
            return zoom_to(next_zoom(m_zoom, ZoomStep::Out));
        case WindowCommand::ZoomReset:
            return zoom_to(next_zoom(m_zoom, ZoomStep::Reset));
        case WindowCommand::Back:
            return m_site.go_back();
        case WindowCommand::Forward:
            return m_site.go_forward();
        case WindowCommand::Reload:
            return m_site.reload();
        case WindowCommand::Print:
            return m_site.print();
        case WindowCommand::Find:
        case WindowCommand::FindNext:
        case WindowCommand::FindPrevious:
            return;  // the engine's find bar
    }
}

void WebViewControls::zoom_to(double level) {
    // A level the host sets is the engine's level across navigations (one the user reaches
    // with Ctrl+wheel is the current page's only, until the host sets it too).
    m_zoom = level;
    m_site.set_zoom_factor(level);
}

HRESULT WebViewControls::zoom_factor_changed(double factor) {
    const auto level = checked_zoom(factor);
    if (!level || *level == m_zoom) return S_OK;
    zoom_to(*level);
    return S_OK;
}

HRESULT WebViewControls::context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
    UINT32 count = 0;
    if (FAILED(items->get_Count(&count))) count = 0;
    std::vector<MenuItem> kinds;
    for (UINT32 i = 0; i < count; ++i) {
        Com<ICoreWebView2ContextMenuItem> item;
        LPWSTR name = nullptr;
        COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU;
        if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item) {
            (void)item->get_Kind(&kind);
            (void)item->get_Name(&name);
        }
        kinds.push_back(menu_item_named(widen(take_string(name)), kind_of(kind)));
    }
    const auto kept = kept_menu_items(kinds);
    std::vector<bool> keep(kinds.size(), false);
    for (auto index : kept) keep[index] = true;
    // From the end, so that the positions still to remove stay where they were.
    for (UINT32 i = count; i-- > 0;)
        if (!keep[i]) items->RemoveValueAtIndex(i);
    // Nothing left: no menu at all.
    if (kept.empty()) args->put_Handled(TRUE);
    return S_OK;
}

Modifier held_modifiers() {
    Modifier held = Modifier::Nothing;
    const auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    if (down(VK_SHIFT)) held = held | Modifier::Shift;
    if (down(VK_CONTROL)) held = held | Modifier::Control;
    if (down(VK_MENU)) held = held | Modifier::Alt;
    if (down(VK_LWIN) || down(VK_RWIN)) held = held | Modifier::Super;
    return held;
}

namespace {

using AcceleratorKeyPressedHandler =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, &IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            HRESULT(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*)>;
using ZoomFactorChangedHandler = Handler<ICoreWebView2ZoomFactorChangedEventHandler,
                                         &IID_ICoreWebView2ZoomFactorChangedEventHandler,
                                         HRESULT(ICoreWebView2Controller*, IUnknown*)>;
using ContextMenuRequestedHandler =
    Handler<ICoreWebView2ContextMenuRequestedEventHandler, &IID_ICoreWebView2ContextMenuRequestedEventHandler,
            HRESULT(ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*)>;

}  // namespace

WebView2Controls::WebView2Controls(const Com<ICoreWebView2Controller>& controller, const Com<ICoreWebView2>& view)
    : m_controller(controller), m_view(view), m_controls(*this) {}

void WebView2Controls::attach() {
    if (!m_controller || !m_view) return;
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) WebViewControls::configure(settings.get());
    m_controller->put_ZoomFactor(m_controls.zoom_level());
    auto* controls = &m_controls;
    EventRegistrationToken token{};
    m_controller->add_AcceleratorKeyPressed(
        AcceleratorKeyPressedHandler::make([controls](ICoreWebView2Controller*,
                                                      ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return controls->accelerator_key_pressed(args, held_modifiers());
        }).get(),
        &token);
    m_controller->add_ZoomFactorChanged(
        ZoomFactorChangedHandler::make([controls](ICoreWebView2Controller* sender, IUnknown*) {
            double factor = 0;
            return sender && SUCCEEDED(sender->get_ZoomFactor(&factor)) ? controls->zoom_factor_changed(factor) : S_OK;
        }).get(),
        &token);
    if (auto view11 = m_view.query<ICoreWebView2_11>(IID_ICoreWebView2_11))
        view11->add_ContextMenuRequested(
            ContextMenuRequestedHandler::make([controls](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                return controls->context_menu_requested(args);
            }).get(),
            &token);
}

void WebView2Controls::set_zoom_factor(double factor) {
    if (m_controller) m_controller->put_ZoomFactor(factor);
}

// History and reload go through the window's navigation rules (NavigationStarting) as any other
// navigation does.
void WebView2Controls::go_back() {
    BOOL can = FALSE;
    if (m_view && SUCCEEDED(m_view->get_CanGoBack(&can)) && can) m_view->GoBack();
}

void WebView2Controls::go_forward() {
    BOOL can = FALSE;
    if (m_view && SUCCEEDED(m_view->get_CanGoForward(&can)) && can) m_view->GoForward();
}

void WebView2Controls::reload() {
    if (m_view) m_view->Reload();
}

void WebView2Controls::print() {
    if (auto view16 = m_view.query<ICoreWebView2_16>(IID_ICoreWebView2_16))
        view16->ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND_SYSTEM);
}

}  // namespace quorvane::platform::windows
