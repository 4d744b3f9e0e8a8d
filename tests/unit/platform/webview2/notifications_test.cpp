// The toast facility under wine, which has no WinRT toasts: a toast that cannot be prepared is
// reported to the caller, and a click (given as the system gives it, through the activation
// handler every toast gets, or through the toast activator's COM class as Windows calls it from
// the notification centre) reaches the listeners as "tap" with its id, on the facility's thread.

#include "platform/windows/notifications.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/toast_activator.hpp"
#include "platform/windows/toast_content.hpp"

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// {AF86E2E0-B12D-4c6a-9C5A-D7AA65101E90}
constexpr IID k_iid_inspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

class ActivatedArgs final : public winrt_abi::IToastActivatedEventArgs {
public:
    explicit ActivatedArgs(std::wstring arguments) : m_arguments(std::move(arguments)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, winrt_abi::k_iid_toast_activated_event_args) || IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, k_iid_inspectable)) {
            *object = static_cast<winrt_abi::IToastActivatedEventArgs*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) override {
        return WindowsCreateString(m_arguments.c_str(), static_cast<UINT32>(m_arguments.size()), value);
    }

private:
    std::wstring m_arguments;
};
#pragma GCC diagnostic pop

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ToastAction> actions;
    std::vector<std::thread::id> threads;

    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return actions.size() >= count; });
    }
    std::vector<std::optional<std::int32_t>> ids() {
        std::scoped_lock lock(mutex);
        std::vector<std::optional<std::int32_t>> out;
        for (const auto& action : actions) out.push_back(action.toast_id);
        return out;
    }
};

std::shared_ptr<Heard> listen(WinRtNotifications& notifications) {
    auto heard = std::make_shared<Heard>();
    notifications.on_action([heard](const ToastAction& action) {
        std::scoped_lock lock(heard->mutex);
        heard->actions.push_back(action);
        heard->threads.push_back(std::this_thread::get_id());
        heard->changed.notify_all();
    });
    return heard;
}

// A class of the tests' own, not the program's.
constexpr CLSID k_test_activator = {0x5f1f0d3a, 0x7c2e, 0x4b8e, {0x9a, 0x31, 0x0c, 0x6d, 0x2e, 0x55, 0x81, 0x4b}};

// COM in the multithreaded apartment for the scope, as the system's callers are.
struct ComScope {
    HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(entered)) CoUninitialize();
    }
};

// The reference count of `object` as its own AddRef and Release tell it.
ULONG references(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(WindowsToasts, AToastThatCannotBePreparedIsReportedOnceFromTheFacilitysThread) {
    WinRtNotifications notifications("com.quorvane.test");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> outcomes;
    std::vector<std::thread::id> threads;
    for (std::int32_t id : {1, 2}) {  // the facility keeps working after a failure
        notifications.show(Toast{id, "Quorvane"}, [&](Result<> shown) {
            std::scoped_lock lock(mutex);
            outcomes.push_back(shown.has_value());
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(WindowsToasts, AClickIsATapWithTheIdOnTheFacilitysThread) {
    WinRtNotifications notifications("com.quorvane.test");
    auto heard = std::make_shared<Heard>();
    notifications.on_action([heard](const ToastAction& action) {
        std::scoped_lock lock(heard->mutex);
        heard->actions.push_back(action);
        heard->threads.push_back(std::this_thread::get_id());
        heard->changed.notify_all();
    });
    auto handler = notifications.activation_handler();
    ASSERT_TRUE(handler);

    // Clicks come on threads of the system's.
    std::thread system([&] {
        for (const auto& arguments : {std::wstring(L"notification=5"), std::wstring(L"other=5"), std::wstring(L""),
                                      std::wstring(L"notification=-7")}) {
            ActivatedArgs args(arguments);
            EXPECT_EQ(handler->Invoke(nullptr, &args), S_OK);
        }
        EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);  // no arguments at all
    });
    system.join();
    ASSERT_TRUE(heard->wait_for(2));
    std::scoped_lock lock(heard->mutex);
    ASSERT_EQ(heard->actions.size(), 2u);
    EXPECT_EQ(heard->actions[0].action, "tap");
    EXPECT_EQ(heard->actions[0].toast_id, 5);
    EXPECT_EQ(heard->actions[1].toast_id, -7);
    EXPECT_NE(heard->threads[0], std::this_thread::get_id());
    EXPECT_EQ(heard->threads[0], heard->threads[1]);
}

TEST(WindowsToasts, AnActivationThroughTheComClassIsATapAndLeavesTheCountsAsTheyWere) {
    ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.entered));
    WinRtNotifications notifications("com.quorvane.test", k_test_activator);
    auto heard = listen(notifications);
    ASSERT_TRUE(notifications.activator_registered());

    // As Windows does for a click in the notification centre: the class object, an activator
    // from it, and Activate with the toast's launch arguments.
    Com<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(k_test_activator, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.put())),
              S_OK);
    const ULONG factory_references = references(factory.get());
    Com<INotificationActivationCallback> activator;
    ASSERT_EQ(factory->CreateInstance(nullptr, k_iid_notification_activation_callback,
                                      reinterpret_cast<void**>(activator.put())),
              S_OK);
    EXPECT_EQ(references(factory.get()), factory_references);
    const ULONG activator_references = references(activator.get());
    struct Case {
        const wchar_t* arguments;
        std::optional<std::int32_t> tap;
    };
    for (const auto& c : {Case{L"notification=5", 5}, Case{nullptr, std::nullopt}, Case{L"notification=x", std::nullopt},
                          Case{L"", std::nullopt}, Case{L"notification=-7", -7}}) {
        SCOPED_TRACE(c.arguments ? narrow(c.arguments) : "(none)");
        const NotificationUserInputData input{L"reply", L"text"};
        EXPECT_EQ(activator->Activate(L"com.quorvane.test", c.arguments, &input, 1), S_OK);
        EXPECT_EQ(references(activator.get()), activator_references);
    }
    ASSERT_TRUE(heard->wait_for(2)) << heard->ids().size();
    EXPECT_EQ(heard->ids(), (std::vector<std::optional<std::int32_t>>{5, -7}));
    {
        std::scoped_lock lock(heard->mutex);
        EXPECT_EQ(heard->actions[0].action, "tap");
        EXPECT_NE(heard->threads[0], std::this_thread::get_id());
    }

    // What COM's rules ask of a class object.
    Com<IUnknown> refused;
    EXPECT_EQ(factory->CreateInstance(activator.get(), IID_IUnknown, reinterpret_cast<void**>(refused.put())),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(refused.put())),
              E_NOINTERFACE);
    EXPECT_FALSE(refused);
    EXPECT_EQ(references(factory.get()), factory_references);
}

TEST(WindowsToasts, WithdrawnTheProgramHearsNoMoreActivations) {
    ComScope com;
    ASSERT_TRUE(SUCCEEDED(com.entered));
    WinRtNotifications notifications("com.quorvane.test", k_test_activator);
    auto heard = listen(notifications);
    ASSERT_TRUE(notifications.activator_registered());
    Com<INotificationActivationCallback> activator;
    ASSERT_EQ(CoCreateInstance(k_test_activator, nullptr, CLSCTX_LOCAL_SERVER, k_iid_notification_activation_callback,
                               reinterpret_cast<void**>(activator.put())),
              S_OK);
    ASSERT_EQ(activator->Activate(L"com.quorvane.test", L"notification=1", nullptr, 0), S_OK);
    ASSERT_TRUE(heard->wait_for(1));

    notifications.withdraw_all();  // as the program does when it ends
    EXPECT_FALSE(notifications.activator_registered());
    Com<IClassFactory> factory;
    EXPECT_NE(CoGetClassObject(k_test_activator, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.put())),
              S_OK);
    // An activator COM still held answers, but the click goes nowhere.
    EXPECT_EQ(activator->Activate(L"com.quorvane.test", L"notification=2", nullptr, 0), S_OK);
    notifications.show(Toast{3, "Quorvane"}, [](Result<>) {});  // the facility's thread runs on
    EXPECT_FALSE(notifications.activator_registered());
    EXPECT_EQ(heard->ids(), (std::vector<std::optional<std::int32_t>>{1}));
}

TEST(WindowsToasts, TheActivatorsClassIsReadFromItsTextForm) {
    const auto clsid = clsid_from_text("5f1f0d3a-7c2e-4b8e-9a31-0c6d2e55814b");
    ASSERT_TRUE(clsid);
    EXPECT_TRUE(IsEqualCLSID(*clsid, k_test_activator));
    EXPECT_TRUE(clsid_from_text("{5f1f0d3a-7c2e-4b8e-9a31-0c6d2e55814b}"));
    for (const char* text : {"", "5f1f0d3a-7c2e-4b8e-9a31-0c6d2e55814", "{5f1f0d3a-7c2e-4b8e-9a31-0c6d2e55814b",
                             "not a class", "5f1f0d3a-7c2e-4b8e-9a31-0c6d2e55814bx"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(clsid_from_text(text));
    }
}

}  // namespace
}  // namespace quorvane::platform::windows
