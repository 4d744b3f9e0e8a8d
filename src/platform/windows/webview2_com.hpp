#pragma once
// The WebView2 SDK as the Windows backend uses it, with the little COM it needs: an owning
// interface pointer, CoTaskMem strings as UTF-8, and handler objects made from callables. The SDK's interfaces carry no __uuidof that GCC understands, so
// every query names its IID.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/windows/com_object.hpp"
#include "support/text_windows.hpp"  // widen, narrow

namespace quorvane::platform::windows {

// An owned reference to a COM interface.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopted) : m_ptr(adopted) {}
    Com(const Com& other) : m_ptr(other.m_ptr) {
        if (m_ptr) m_ptr->AddRef();
    }
    Com(Com&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~Com() { reset(); }

    // Takes a new reference to `borrowed`.
    static Com share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        return Com(borrowed);
    }
    void reset() {
        if (auto* ptr = std::exchange(m_ptr, nullptr)) ptr->Release();
    }
    [[nodiscard]] T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // For an out parameter: releases what is held first.
    T** put() {
        reset();
        return &m_ptr;
    }
    // Another interface of the same object; empty when it has none.
    template <class U>
    [[nodiscard]] Com<U> query(REFIID iid) const {
        Com<U> other;
        if (m_ptr) (void)m_ptr->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* m_ptr = nullptr;
};

// Takes a string the SDK allocated with CoTaskMemAlloc: its UTF-8 text (empty for none), freed.
[[nodiscard]] std::string take_string(LPWSTR allocated);

// A COM object implementing one handler interface `I` (IID `*iid`) whose Invoke, of the
// signature given, calls a function object. Exceptions never cross it: a throwing function
// answers E_FAIL. An agile handler (IAgileObject) may be called on any thread without marshaling.
// COM objects end through Release, never through a pointer to their interface.
template <class I, const IID* iid, class Signature, bool agile = false>
class Handler;

template <class I, const IID* iid, bool agile, class... Args>
class Handler<I, iid, HRESULT(Args...), agile> final
    : public std::conditional_t<agile, ComObject<I, iid, &IID_IAgileObject>, ComObject<I, iid>> {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit Handler(Function function) : m_function(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return m_function ? m_function(args...) : S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

    // A new handler, owned by the returned pointer.
    static Com<I> make(Function function) { return Com<I>(new Handler(std::move(function))); }

private:
    ~Handler() override = default;
    Function m_function;
};


#define QUORVANE_WEBVIEW2_HANDLER(name, ...) \
    using name##Handler = Handler<ICoreWebView2##name##Handler, &IID_ICoreWebView2##name##Handler, HRESULT(__VA_ARGS__)>

QUORVANE_WEBVIEW2_HANDLER(CreateCoreWebView2EnvironmentCompleted, HRESULT, ICoreWebView2Environment*);
QUORVANE_WEBVIEW2_HANDLER(CreateCoreWebView2ControllerCompleted, HRESULT, ICoreWebView2Controller*);
QUORVANE_WEBVIEW2_HANDLER(AddScriptToExecuteOnDocumentCreatedCompleted, HRESULT, LPCWSTR);
QUORVANE_WEBVIEW2_HANDLER(NavigationStartingEvent, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(ContentLoadingEvent, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(SourceChangedEvent, ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(NavigationCompletedEvent, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(NewWindowRequestedEvent, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(WebResourceRequestedEvent, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(WebMessageReceivedEvent, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(PermissionRequestedEvent, ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(ProcessFailedEvent, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(DownloadStartingEvent, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*);
QUORVANE_WEBVIEW2_HANDLER(LaunchingExternalUriSchemeEvent, ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs*);

#undef QUORVANE_WEBVIEW2_HANDLER

}  // namespace quorvane::platform::windows
