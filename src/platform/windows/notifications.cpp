#include "platform/windows/notifications.hpp"

#include <roapi.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/toast_activator.hpp"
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

// Windows.Foundation.IReference<DateTime> holding one time: a toast's expiration.
class DateTimeReference final
    : public ComObject<IDateTimeReference, &k_iid_date_time_reference, &k_iid_inspectable, &IID_IAgileObject> {
public:
    explicit DateTimeReference(INT64 time) : m_time(time) {}
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        if (!count || !iids) return E_POINTER;
        *iids = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID)));
        if (!*iids) return E_OUTOFMEMORY;
        **iids = k_iid_date_time_reference;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        static constexpr wchar_t k_name[] = L"Windows.Foundation.IReference`1<Windows.Foundation.DateTime>";
        return WindowsCreateString(k_name, static_cast<UINT32>(std::size(k_name) - 1), name);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Value(DateTime* value) override {
        if (!value) return E_POINTER;
        value->UniversalTime = m_time;
        return S_OK;
    }

private:
    INT64 m_time;
};

template <class T>
HRESULT activation_factory(const wchar_t* runtime_class, const IID& iid, Com<T>& factory) {
    OwnedString name(runtime_class);
    if (!name) return E_OUTOFMEMORY;
    return RoGetActivationFactory(name.get(), iid, reinterpret_cast<void**>(factory.put()));
}

}  // namespace

struct WinRtNotifications::Impl : std::enable_shared_from_this<Impl> {
    Impl(std::string id, std::optional<CLSID> clsid) : aumid(widen(id)), activator_class(clsid) {}

    // The facility's thread: runs jobs in order until stopped.
    void run(const std::stop_token& stop) {
        const HRESULT entered = RoInitialize(RO_INIT_MULTITHREADED);
        register_activator();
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
        activator.reset();
        toasts.clear();
        notifier.reset();
        if (SUCCEEDED(entered)) RoUninitialize();
    }

    // Facility thread only: clicks through the COM class from now on, when it can be had.
    void register_activator() {
        if (activator_class) {
            auto registered = register_toast_activator(
                *activator_class, [facility = weak_from_this()](const std::wstring& arguments) {
                    if (auto self = facility.lock()) self->tapped(narrow(arguments));
                });
            if (registered) {
                activator = std::move(*registered);
            } else {
                std::cerr << "[notifications] " << registered.error().message
                          << "; clicks are heard only while a toast is on screen\n";
            }
        }
    }

    // Facility thread only: no more clicks, and the program's toasts off the notification
    // centre (where a click would start the program for a toast nobody remembers).
    void withdraw() {
        activator.reset();
        toasts.clear();
        Com<IToastNotificationManagerStatics2> manager;
        if (FAILED(activation_factory(k_toast_notification_manager_class, k_iid_toast_notification_manager_statics2,
                                      manager)))
            return;
        Com<IToastNotificationHistory> history;
        OwnedString id(aumid);
        if (!id || FAILED(manager->get_History(history.put())) || !history) return;
        (void)history->ClearWithId(id.get());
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
        if (!activator) {
            EventRegistrationToken token{};
            if (const HRESULT added = notification->add_Activated(handler().get(), &token); FAILED(added)) return added;
        }
        if (toast.lifetime.count() > 0) {
            // Gone from the notification centre when the click could no longer be matched.
            const auto expires = std::chrono::system_clock::now() + toast.lifetime;
            Com<IDateTimeReference> expiration(new DateTimeReference(winrt_date_time(expires)));
            if (const HRESULT put = notification->put_ExpirationTime(expiration.get()); FAILED(put)) return put;
        }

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
        tapped(arguments);
    }

    // A click on the toast whose launch arguments are `arguments` (any thread).
    void tapped(const std::string& arguments) {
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
    const std::optional<CLSID> activator_class;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<std::function<void()>> jobs;                          // guarded by mutex
    std::vector<std::function<void(const ToastAction&)>> listeners;  // guarded by mutex
    // Facility thread only.
    Com<IToastNotifier> notifier;
    std::unique_ptr<ToastActivatorRegistration> activator;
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

WinRtNotifications::WinRtNotifications(std::string app_user_model_id, std::optional<CLSID> activator)
    : m_impl(std::make_shared<Impl>(std::move(app_user_model_id), activator)) {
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

void WinRtNotifications::withdraw_all() {
    auto withdrawn = std::make_shared<std::promise<void>>();
    auto done = withdrawn->get_future();
    m_impl->post([impl = m_impl.get(), withdrawn] {
        try {
            impl->withdraw();
        } catch (...) {
            std::cerr << "[notifications] the toasts could not be withdrawn\n";
        }
        withdrawn->set_value();
    });
    // The process ends after this: wait for it, but not for a desktop that does not answer.
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        std::cerr << "[notifications] withdrawing the toasts did not end in time\n";
}

bool WinRtNotifications::activator_registered() {
    // Jobs run after the registration was tried.
    std::promise<bool> registered;
    auto answer = registered.get_future();
    m_impl->post([impl = m_impl.get(), &registered] { registered.set_value(impl->activator != nullptr); });
    return answer.get();
}

Com<winrt_abi::IToastActivatedHandler> WinRtNotifications::activation_handler() { return m_impl->handler(); }

}  // namespace quorvane::platform::windows
