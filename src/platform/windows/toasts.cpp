#include "platform/windows/toasts.hpp"

#include <roapi.h>
#include <shobjidl.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/toast_content.hpp"

namespace quorvane::platform::windows {

namespace {

using namespace winrt_abi;

// An HSTRING owned for the scope.
class OwnedString {
public:
    explicit OwnedString(const std::wstring& text) {
        if (FAILED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &m_string))) m_string = nullptr;
    }
    ~OwnedString() {
        if (m_string) WindowsDeleteString(m_string);
    }
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    [[nodiscard]] HSTRING get() const { return m_string; }
    explicit operator bool() const { return m_string != nullptr; }

private:
    HSTRING m_string = nullptr;
};

template <class T>
HRESULT activation_factory(const wchar_t* runtime_class, const IID& iid, Com<T>& factory) {
    OwnedString name(runtime_class);
    if (!name) return E_OUTOFMEMORY;
    return RoGetActivationFactory(name.get(), iid, reinterpret_cast<void**>(factory.put()));
}

}  // namespace

struct WinRtNotifications::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(std::string id) : aumid(widen(id)) {}

    // The facility's thread: runs jobs in order until stopped.
    void run(const std::stop_token& stop) {
        const HRESULT entered = RoInitialize(RO_INIT_MULTITHREADED);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                if (!wake.wait(lock, stop, [this] { return !jobs.empty(); })) break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                std::cerr << "[notifications] a toast job failed\n";
            }
        }
        toasts.clear();
        if (SUCCEEDED(entered)) RoUninitialize();
    }

    void post(std::function<void()> job) {
        {
            std::scoped_lock lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Facility thread only.
    HRESULT show(const Toast& toast) {
        Com<IInspectable> document;
        {
            OwnedString name(k_xml_document_class);
            if (!name) return E_OUTOFMEMORY;
            const HRESULT made = RoActivateInstance(name.get(), document.put());
            if (FAILED(made)) return made;
        }
        auto loader = document.query<IXmlDocumentIO>(k_iid_xml_document_io);
        auto content = document.query<IXmlDocument>(k_iid_xml_document);
        if (!loader || !content) return E_NOINTERFACE;
        OwnedString xml(widen(toast_xml(toast)));
        if (!xml) return E_OUTOFMEMORY;
        if (const HRESULT loaded = loader->LoadXml(xml.get()); FAILED(loaded)) return loaded;

        Com<IToastNotificationFactory> factory;
        if (const HRESULT got = activation_factory(k_toast_notification_class, k_iid_toast_notification_factory, factory);
            FAILED(got))
            return got;
        Com<IToastNotification> notification;
        if (const HRESULT made = factory->CreateToastNotification(content.get(), notification.put()); FAILED(made))
            return made;
        EventRegistrationToken token{};
        if (const HRESULT added = notification->add_Activated(handler().get(), &token); FAILED(added)) return added;

        if (!notifier) {
            Com<IToastNotificationManagerStatics> manager;
            if (const HRESULT got = activation_factory(k_toast_notification_manager_class,
                                                       k_iid_toast_notification_manager_statics, manager);
                FAILED(got))
                return got;
            OwnedString id(aumid);
            if (!id) return E_OUTOFMEMORY;
            if (const HRESULT made = manager->CreateToastNotifierWithId(id.get(), notifier.put()); FAILED(made))
                return made;
        }
        if (const HRESULT shown = notifier->Show(notification.get()); FAILED(shown)) return shown;
        toasts.push_back(std::move(notification));
        if (toasts.size() > k_remembered_toasts) toasts.pop_front();
        return S_OK;
    }

    // A click: "tap" with the id of the toast's launch arguments, to every listener on the
    // facility's thread.
    void activated(IInspectable* args) {
        auto activation = Com<IInspectable>::share(args).query<IToastActivatedEventArgs>(k_iid_toast_activated_event_args);
        if (!activation) return;
        HSTRING raw = nullptr;
        if (FAILED(activation->get_Arguments(&raw))) return;
        UINT32 length = 0;
        const wchar_t* text = WindowsGetStringRawBuffer(raw, &length);
        const std::string arguments = narrow(std::wstring_view(text ? text : L"", length));
        if (raw) WindowsDeleteString(raw);
        const auto id = toast_id_from_launch_arguments(arguments);
        if (!id) return;
        post([self = shared_from_this(), id] {
            std::vector<std::function<void(const ToastAction&)>> called;
            {
                std::scoped_lock lock(self->mutex);
                called = self->listeners;
            }
            const ToastAction action{"tap", *id};
            for (const auto& listener : called) listener(action);
        });
    }

    Com<IToastActivatedHandler> handler();

    const std::wstring aumid;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<std::function<void()>> jobs;                          // guarded by mutex
    std::vector<std::function<void(const ToastAction&)>> listeners;  // guarded by mutex
    // Facility thread only.
    Com<IToastNotifier> notifier;
    std::deque<Com<IToastNotification>> toasts;
    std::jthread thread;
};

namespace {

// Windows.Foundation.TypedEventHandler<ToastNotification, Object>: clicks come on the system's
// threads.
using ActivatedHandler = Handler<IToastActivatedHandler, &k_iid_toast_activated_handler,
                                 HRESULT(IToastNotification*, IInspectable*), /*agile=*/true>;

}  // namespace

Com<IToastActivatedHandler> WinRtNotifications::Impl::handler() {
    return ActivatedHandler::make([facility = weak_from_this()](IToastNotification*, IInspectable* args) -> HRESULT {
        if (auto self = facility.lock()) self->activated(args);
        return S_OK;
    });
}

WinRtNotifications::WinRtNotifications(std::string app_user_model_id)
    : m_impl(std::make_shared<Impl>(std::move(app_user_model_id))) {
    // The toasts' sender; the installer gives the Start-menu shortcut the same id.
    (void)SetCurrentProcessExplicitAppUserModelID(m_impl->aumid.c_str());
    m_impl->thread = std::jthread([impl = m_impl.get()](std::stop_token stop) { impl->run(stop); });
}

WinRtNotifications::~WinRtNotifications() {
    m_impl->thread.request_stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

void WinRtNotifications::show(const Toast& toast, ToastShown done) {
    // Every job runs before the facility's thread ends, so `done` is called exactly once.
    m_impl->post([impl = m_impl.get(), toast, done = std::move(done)] {
        Result<> outcome;
        try {
            if (FAILED(impl->show(toast))) outcome = std::unexpected(Error{"the toast could not be shown"});
        } catch (...) {
            outcome = std::unexpected(Error{"the toast could not be shown"});
        }
        if (done) done(std::move(outcome));
    });
}

void WinRtNotifications::on_action(std::function<void(const ToastAction&)> listener) {
    std::scoped_lock lock(m_impl->mutex);
    m_impl->listeners.push_back(std::move(listener));
}

Com<winrt_abi::IToastActivatedHandler> WinRtNotifications::activation_handler() { return m_impl->handler(); }

}  // namespace quorvane::platform::windows
