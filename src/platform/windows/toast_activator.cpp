#include "platform/windows/toast_activator.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/windows/com_object.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

// What the class object and its activators call; emptied when the registration ends, so that
// an activator COM still holds calls nothing any more.
struct ToastActivatorRegistration::Token {
    std::mutex mutex;
    std::function<void(const std::wstring&)> on_activated;  // guarded by mutex

    void activated(const std::wstring& arguments) {
        std::function<void(const std::wstring&)> call;
        {
            std::scoped_lock lock(mutex);
            call = on_activated;
        }
        if (call) call(arguments);
    }
};

namespace {

using Token = ToastActivatorRegistration::Token;

// Both objects keep no apartment state: any thread may call them.
class Activator final
    : public ComObject<INotificationActivationCallback, &k_iid_notification_activation_callback, &IID_IAgileObject> {
public:
    explicit Activator(std::shared_ptr<Token> token) : m_token(std::move(token)) {}
    HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invoked_arguments, const NotificationUserInputData*,
                                       ULONG) override {
        try {
            m_token->activated(invoked_arguments ? std::wstring(invoked_arguments) : std::wstring());
        } catch (...) {
            std::cerr << "[notifications] handling a toast activation failed\n";
        }
        // The click is taken even when it names no toast of ours: a failure would have
        // Windows offer the user to try again.
        return S_OK;
    }

private:
    std::shared_ptr<Token> m_token;
};

class Factory final : public ComObject<IClassFactory, &IID_IClassFactory, &IID_IAgileObject> {
public:
    explicit Factory(std::shared_ptr<Token> token) : m_token(std::move(token)) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* activator = new (std::nothrow) Activator(m_token);
        if (!activator) return E_OUTOFMEMORY;
        const HRESULT asked = activator->QueryInterface(riid, object);
        activator->Release();
        return asked;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<Token> m_token;
};


}  // namespace

Result<std::unique_ptr<ToastActivatorRegistration>> register_toast_activator(
    const CLSID& clsid, std::function<void(const std::wstring&)> on_activated) {
    std::unique_ptr<ToastActivatorRegistration> registration(new ToastActivatorRegistration());
    registration->m_token = std::make_shared<Token>();
    registration->m_token->on_activated = std::move(on_activated);
    auto* factory = new Factory(registration->m_token);
    // COM keeps its own reference while registered.
    const HRESULT registered = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                                     &registration->m_cookie);
    factory->Release();
    if (FAILED(registered))
        return std::unexpected(Error{"cannot register the toast activator: " + error_text(static_cast<DWORD>(registered))});
    return registration;
}

ToastActivatorRegistration::~ToastActivatorRegistration() {
    if (m_cookie) CoRevokeClassObject(m_cookie);
    std::scoped_lock lock(m_token->mutex);
    m_token->on_activated = nullptr;
}

std::optional<CLSID> clsid_from_text(const std::string& text) {
    std::wstring braced = widen(text);
    if (!braced.starts_with(L'{')) braced = L"{" + braced + L"}";
    if (braced.size() != 38) return std::nullopt;
    CLSID clsid{};
    if (FAILED(CLSIDFromString(braced.c_str(), &clsid))) return std::nullopt;
    return clsid;
}

}  // namespace quorvane::platform::windows
